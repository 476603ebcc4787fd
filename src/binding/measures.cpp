// The Python class _MeasureTable (concordant pairs, supports, null supports and relation
// statistics of given patterns) and the module functions _count_dominated_pairs and
// _shuffle_permutation.
#include "binding/measures.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/framework/calls.hpp"
#include "binding/framework/convert.hpp"
#include "binding/framework/interrupt.hpp"
#include "binding/framework/table.hpp"
#include "binding/module.hpp"
#include "core/kernels/checked_kernels.hpp"
#include "core/types/engine.hpp"
#include "core/kernels/dominance_count.hpp"
#include "core/measures/relation_statistics.hpp"

namespace vgn::py {

namespace {

constexpr char kMeasureTableDoc[] =
    "_MeasureTable(transactions, num_attributes, strict=None, engine=None)\n--\n\n"
    "A table of at least 2 rows converted once for measuring patterns, read strictly (a tie or\n"
    "a NaN moves a column neither way) when strict is True. engine is 'auto' (the default),\n"
    "'relations' or 'orders': how pairs and supports are counted; the results are the same";
constexpr char kStrengthsDoc[] =
    "strengths($self, patterns)\n--\n\n"
    "Read strictly, each pattern's strength: Kendall's tau-b for two items, for more the\n"
    "smallest over its items of (C[P] - C[P with the item reversed]) / sqrt(C[rest] C[item]),\n"
    "C counting the ordered pairs along which every item holds; NaN for one item and for a\n"
    "pattern over a column with a missing value";
constexpr char kConcordantPairsDoc[] =
    "concordant_pairs($self, patterns)\n--\n\n"
    "For each pattern (a sequence of distinct item codes), the number of ordered pairs of\n"
    "distinct rows along which every item holds";
constexpr char kSupportsDoc[] =
    "supports($self, patterns)\n--\n\n"
    "For each pattern, the rows of the longest chain whose consecutive pairs all hold it (at\n"
    "least 1; 0 when its pairs make a cycle), as mine() reports for a closed pattern";
constexpr char kNullSupportsDoc[] =
    "null_supports($self, patterns, shuffles, seed)\n--\n\n"
    "For each pattern, its support on `shuffles` tables in which every column of the pattern\n"
    "but its first item's is permuted between rows; shuffle b of a column depends on\n"
    "(seed, b, column) alone";
constexpr char kChainDoc[] =
    "chain($self, pattern)\n--\n\n"
    "The rows of one longest chain of the pattern, in chain order, as many as its support:\n"
    "read in table order, a missing value rises from the earlier row to the later one; read\n"
    "strictly, a row without a value in one of its columns pairs with no other";
constexpr char kRelationStatisticsDoc[] =
    "relation_statistics($self, patterns)\n--\n\n"
    "For each pattern of at least 2 items (one per column), one tuple per item, in order:\n"
    "(gamma, a1, a2, b1, b2, a1c, b1c), read strictly. With R the pattern without the item,\n"
    "over ordered pairs of distinct rows: gamma = 2 * (pairs holding the pattern - pairs\n"
    "holding it with the item turned); a1 = 2 * pairs holding R; a2 = sum over rows of (pairs\n"
    "holding R from the row - to it)**2; b1 = pairs whose values differ in the item's column;\n"
    "b2 = sum over its valued rows of (rows above - rows below)**2; a1c = pairs holding R\n"
    "either way with both rows valued in the item's column; b1c = pairs differing in it with\n"
    "both rows valued in all of R's. a2 and b2 are floats, the others ints";
constexpr char kShuffledGammasDoc[] =
    "shuffled_gammas($self, pattern, item, shuffles, seed)\n--\n\n"
    "The gamma of relation_statistics for the item at position `item` of the pattern, on\n"
    "`shuffles` tables in which its column alone (values and missing values together) is\n"
    "permuted between rows as null_supports permutes it; at most 2000 rows";
constexpr char kShufflePermutationDoc[] =
    "_shuffle_permutation(seed, shuffle, column, rows)\n--\n\n"
    "The permutation of 0..rows-1 by which shuffle `shuffle` of column `column` moves\n"
    "values: row r takes the value of row perm[r]";
constexpr char kCountDominatedPairsDoc[] =
    "_count_dominated_pairs(orders, pairwise_rows=None)\n--\n\n"
    "The number of pairs of rows x, y ranked lower for x in every order, each order a\n"
    "permutation of 0..n-1; sub-problems below pairwise_rows rows (by default the kernel's\n"
    "own cutoff) compare every pair";

constexpr char kItemCode[] = "an item code";
constexpr char kItemPosition[] = "item";
constexpr char kShuffle[] = "shuffle";
constexpr char kColumn[] = "column";
constexpr char kRows[] = "rows";
constexpr char kShuffles[] = "shuffles";
constexpr char kSeed[] = "seed";
constexpr char kItemCodes[] = "a sequence of item codes";
constexpr char kPatterns[] = "a sequence of patterns";

using Pattern = SequenceOf<WholeNumber<kItemCode>, kItemCodes>;
using Patterns = SequenceOf<SequenceOf<WholeNumber<kItemCode>, kItemCodes>, kPatterns>;

// Runs work(poll) without the interpreter lock, Ctrl-C polled as during mine().
template <class Work>
auto polled_without_lock(Work&& work) {
    InterruptWatch watch;
    WithoutInterpreterLock unlocked;
    const std::function<Status()> poll = [&unlocked] { return unlocked.poll(); };
    return work(poll);
}

Result<Ref> new_measure_table(PyTypeObject* type, LoadedRows rows, std::uint64_t num_attributes,
                              std::optional<bool> strict, std::optional<Engine> engine) {
    Result<MeasureTable> table = [&] {
        WithoutInterpreterLock unlocked;
        return load_measure_table(std::move(rows), num_attributes, strict.value_or(false), engine.value_or(Engine::Auto));
    }();
    if (!table) return fail(std::move(table.error()));
    return wrap(type, std::move(*table));
}

Result<Ref> concordant(const MeasureTable& table, std::vector<ItemList> patterns) {
    return to_python(polled_without_lock([&](const auto& poll) { return concordant_pairs(table, patterns, poll); }));
}

Result<Ref> strengths(const MeasureTable& table, std::vector<ItemList> patterns) {
    auto found = polled_without_lock([&](const auto& poll) { return pattern_strengths(table, patterns, poll); });
    if (!found) return fail(std::move(found.error()));
    return to_list(*found, [](double strength) { return to_python(strength); });
}

Result<Ref> supports(const MeasureTable& table, std::vector<ItemList> patterns) {
    return to_python(polled_without_lock([&](const auto& poll) { return pattern_supports(table, patterns, poll); }));
}

Result<Ref> shuffled_supports(const MeasureTable& table, std::vector<ItemList> patterns, std::uint64_t shuffles,
                              std::uint64_t seed) {
    auto found =
        polled_without_lock([&](const auto& poll) { return null_supports(table, patterns, shuffles, seed, poll); });
    if (!found) return fail(std::move(found.error()));
    return to_list(*found, [](const std::vector<std::uint64_t>& supports) { return to_list(supports); });
}

Result<Ref> relation_statistics_of(const MeasureTable& table, std::vector<ItemList> patterns) {
    auto found = polled_without_lock([&](const auto& poll) { return relation_statistics(table, patterns, poll); });
    if (!found) return fail(std::move(found.error()));
    return to_list(*found, [](const std::vector<ItemRelation>& items) {
        return to_list(items, [](const ItemRelation& item) {
            return to_tuple(item.gamma, item.a1, item.a2, item.b1, item.b2, item.a1c, item.b1c);
        });
    });
}

Result<Ref> gammas_of_shuffles(const MeasureTable& table, ItemList pattern, std::uint64_t item, std::uint64_t shuffles,
                               std::uint64_t seed) {
    return to_python(polled_without_lock(
        [&](const auto& poll) { return shuffled_gammas(table, pattern, item, shuffles, seed, poll); }));
}

Result<Ref> chain_rows(const MeasureTable& table, ItemList pattern) {
    Result<std::vector<std::uint32_t>> chain = [&] {
        WithoutInterpreterLock unlocked;
        return longest_chain_rows(table, pattern);
    }();
    if (!chain) return fail(std::move(chain.error()));
    return to_list(*chain, [](std::uint32_t row) { return to_python(std::uint64_t{row}); });
}

Result<Ref> engine_used(const MeasureTable& table) { return to_python(engine_name(table.engine)); }
Result<Ref> row_count(const MeasureTable& table) { return to_python(table.index.num_rows); }
Result<Ref> attribute_count(const MeasureTable& table) { return to_python(table.num_attributes); }

Result<Ref> dominated_pairs(std::vector<std::vector<std::uint64_t>> orders, std::optional<std::uint64_t> pairwise_rows) {
    Result<std::uint64_t> count = [&] {
        WithoutInterpreterLock unlocked;
        return count_dominated_pairs_of(orders, pairwise_rows.value_or(kCountPairwiseRows));
    }();
    return to_python(std::move(count));
}

Result<Ref> permutation_of_shuffle(std::uint64_t seed, std::uint64_t shuffle, std::uint64_t column,
                                   std::uint64_t rows) {
    auto perm = shuffle_permutation_of(seed, shuffle, column, rows);
    if (!perm) return fail(std::move(perm.error()));
    return to_list(*perm, [](std::uint32_t row) { return to_python(std::uint64_t{row}); });
}

using Measures = Shared<MeasureTable>;

PyMethodDef table_methods[] = {
    method_entry<kConcordantPairsDoc, concordant, Measures, Patterns>(),
    method_entry<kSupportsDoc, supports, Measures, Patterns>(),
    method_entry<kNullSupportsDoc, shuffled_supports, Measures, Patterns, WholeNumber<kShuffles>, WholeNumber<kSeed>>(),
    method_entry<kChainDoc, chain_rows, Measures, Pattern>(),
    method_entry<kRelationStatisticsDoc, relation_statistics_of, Measures, Patterns>(),
    method_entry<kStrengthsDoc, strengths, Measures, Patterns>(),
    method_entry<kShuffledGammasDoc, gammas_of_shuffles, Measures, Pattern, WholeNumber<kItemPosition>,
                 WholeNumber<kShuffles>, WholeNumber<kSeed>>(),
    kEndOfMethods,
};

PyGetSetDef table_attributes[] = {
    attribute_entry<engine_used, Measures>("engine"),
    attribute_entry<row_count, Measures>("num_rows"),
    attribute_entry<attribute_count, Measures>("num_attributes"),
    kEndOfAttributes,
};

PyMethodDef functions[] = {
    function_entry<kCountDominatedPairsDoc, dominated_pairs, RankOrders, Index>(),
    function_entry<kShufflePermutationDoc, permutation_of_shuffle, WholeNumber<kSeed>, WholeNumber<kShuffle>,
                   WholeNumber<kColumn>, WholeNumber<kRows>>(),
};

}  // namespace

std::span<PyMethodDef> measure_functions() { return functions; }

template <>
PyTypeObject* class_type<MeasureTable>() noexcept {
    return class_once<MeasureTable>(
        kMeasureTableDoc,
        {.construct = construct<kMeasureTableDoc, new_measure_table, Table, Index, Bool, EngineName>,
         .methods = table_methods,
         .attributes = table_attributes});
}

}  // namespace vgn::py
