// The private module functions that run the dominance and relation kernels on their own,
// on small inputs, for the tests to hold them against brute force.
#include <optional>
#include <utility>
#include <vector>

#include "binding/framework/calls.hpp"
#include "binding/framework/convert.hpp"
#include "binding/framework/interrupt.hpp"
#include "binding/module.hpp"
#include "core/kernels/checked_kernels.hpp"

namespace vgn::py {

namespace {

// Exposes the dominance and relation kernels as Python functions. Arguments arrive in each wrapper
// as C++ values, the kernel runs inside unlocked with the interpreter lock released, and Python
// objects are built once the lock is back. Wrappers that take a result apart return its error
// first; the others hand what the kernel gave straight to to_python. The table near the end ties a
// docstring, a wrapper and its converters together, and kernel_functions passes it on for
// registration. The wrappers themselves keep no state between calls.
constexpr char kLongestDominanceChainDoc[] =
    "_longest_dominance_chain(orders, needed=0, pairwise_rows=None)\n--\n\n"
    "(length, rows): the most rows of a chain rising in every order (each a permutation of\n"
    "0..n-1) and the rows of one such chain in chain order. With needed > 0 a length below\n"
    "needed may be an upper bound, and rows then may be empty. Ranges of at most\n"
    "pairwise_rows rows (by default the kernel's own cutoffs) compare every pair";
constexpr char kDominanceChainEndsDoc[] =
    "_dominance_chain_ends(orders, pairwise_rows=None)\n--\n\n"
    "(length, rows, ends): as _longest_dominance_chain with no need, and for each row the\n"
    "most rows of a chain ending at it. pairwise_rows, when given, also keeps every size\n"
    "away from the bit sets that find the chains of few rows under three orders or more";
constexpr char kDominatedPairsRiseDoc[] =
    "_dominated_pairs_rise(orders, test, pairwise_rows=None)\n--\n\n"
    "Whether every pair of rows rising in every order also rises in test, a permutation of\n"
    "0..n-1 like each order; pairwise_rows as for _longest_dominance_chain";
constexpr char kMaxOverDominatedDoc[] =
    "_max_over_dominated(orders, values, sources, pairwise_rows=None)\n--\n\n"
    "For each row y, the largest values[x] over the rows x below y in every order with\n"
    "sources[x] true, or None when there is none; each value below 2**32 - 1, pairwise_rows\n"
    "as for _longest_dominance_chain";
constexpr char kRowsAboveDoc[] =
    "_rows_above(ranks, pairwise_rows=None)\n--\n\n"
    "For each row, the rows ranked strictly higher in every order; each order holds n ranks\n"
    "below n, ties allowed. Sub-problems whose query or data side has at most pairwise_rows\n"
    "rows (by default the kernel's own cutoff) compare every pair";
constexpr char kIntersectRelationsDoc[] =
    "_intersect_relations(relations)\n--\n\n"
    "The AND of the relations (n x n booleans, row s column t for the pair (s, t)), one step\n"
    "per relation, each the previous step's result AND the next relation, written into two\n"
    "buffers in turn: for each step (pairs, rows_with_bits, holds)";
constexpr char kLongestChainTransitiveDoc[] =
    "_longest_chain_transitive(relations, orders, backwards=False, needed=0)\n--\n\n"
    "For each transitive relation, the most rows of a chain in it, with one chain scratch\n"
    "for all; orders[i] lists the rows so that every row comes after its successors (read\n"
    "from the back when backwards). With needed > 0 a length below needed only says that\n"
    "the chain is shorter than needed";
constexpr char kLongestPathOrZeroDoc[] =
    "_longest_path_or_zero(relations)\n--\n\n"
    "For each relation, the most rows of a path in it, 0 when it has a cycle, with one chain\n"
    "scratch for all";

// These texts are named arrays because they are passed to the converters as template arguments,
// which a string literal cannot be; at namespace scope they have the static storage that such an
// argument needs.
constexpr char kNeeded[] = "needed";
constexpr char kPairwiseRows[] = "pairwise_rows";
constexpr char kValue[] = "a value";
constexpr char kValues[] = "a sequence of values";
constexpr char kSources[] = "a sequence of booleans";
constexpr char kPairRow[] = "a row of booleans";
constexpr char kRelation[] = "a relation (a sequence of rows of booleans)";
constexpr char kRelations[] = "a sequence of relations";

using Values = SequenceOf<WholeNumber<kValue>, kValues>;
using Sources = SequenceOf<Bool, kSources>;
using Relations = SequenceOf<SequenceOf<SequenceOf<Bool, kPairRow>, kRelation>, kRelations>;

// Runs the kernel without the interpreter lock (it reads no Python object).
template <class Work>
auto unlocked(Work&& work) {
    // The guard lives until the end of this function, so the lock is back before the caller goes
    // on to create Python objects. Whatever work refers to must stay alive meanwhile and must not
    // be a Python object.
    WithoutInterpreterLock released;
    // The result is built before the guard is destroyed, and the auto return type makes it a
    // value, not a reference into something the kernel owned.
    return work();
}

// The test asks whether a value is present, not whether it is nonzero: an optional holding 0
// becomes the number 0, and an empty one becomes None.
Result<Ref> maybe_number(const std::optional<std::uint64_t>& value) { return value ? to_python(*value) : none(); }

// The parameters are taken by value, so this call owns the lists that the lambda refers to while
// other Python threads run.
Result<Ref> dominance_chain(RankLists orders, std::optional<std::uint64_t> needed,
                            std::optional<std::uint64_t> pairwise_rows) {
    // A missing needed becomes 0, which stands for no need, while pairwise_rows goes on as an
    // optional, so the kernel can tell a cutoff that was not given from a given 0.
    auto found = unlocked([&] { return longest_dominance_chain_of(orders, needed.value_or(0), pairwise_rows); });
    // The error has to leave here, because length and rows exist only when the kernel succeeded.
    if (!found) return fail(std::move(found.error()));
    return to_tuple(found->length, std::move(found->rows));
}

// The kernel returns the chain as a nested value with the per-row ends beside it; the two levels
// are flattened into one tuple of length, rows and ends.
Result<Ref> dominance_chain_ends(RankLists orders, std::optional<std::uint64_t> pairwise_rows) {
    auto found = unlocked([&] { return dominance_chain_ends_of(orders, pairwise_rows); });
    if (!found) return fail(std::move(found.error()));
    return to_tuple(found->found.length, std::move(found->found.rows), std::move(found->ends));
}

// Nothing has to be taken apart here, so the kernel's answer goes to to_python as it is, after
// unlocked has taken the lock back.
Result<Ref> pairs_rise(RankLists orders, std::vector<std::uint64_t> test, std::optional<std::uint64_t> pairwise_rows) {
    return to_python(unlocked([&] { return dominated_pairs_rise_of(orders, test, pairwise_rows); }));
}

// The position in values and in sources is the row number, so the two lists are read side by side,
// and the result has its entries in the same row order.
Result<Ref> dominated_maxima(RankLists orders, std::vector<std::uint64_t> values, std::vector<bool> sources,
                             std::optional<std::uint64_t> pairwise_rows) {
    auto maxima = unlocked([&] { return max_over_dominated_of(orders, values, sources, pairwise_rows); });
    if (!maxima) return fail(std::move(maxima.error()));
    // maybe_number runs once for each row with the lock held: maxima of 5, nothing and 0 become
    // the list 5, None, 0.
    return to_list(*maxima, maybe_number);
}

Result<Ref> rows_above(RankLists ranks, std::optional<std::uint64_t> pairwise_rows) {
    return to_python(unlocked([&] { return rows_above_of(ranks, pairwise_rows); }));
}

// Each step turns into a tuple whose first member is a list of rows, so the conversion nests three
// deep: steps, rows of a step, cells of a row.
Result<Ref> intersections(std::vector<PairRows> relations) {
    auto steps = unlocked([&] { return intersect_relations_of(relations); });
    if (!steps) return fail(std::move(steps.error()));
    return to_list(*steps, [](const IntersectionStep& step) {
        auto pairs = to_list(step.pairs, [](const std::vector<std::uint8_t>& row) {
            // The cells are stored as bytes; comparing with 0 makes each a boolean before
            // conversion, so a row of bytes 1, 0, 1 reads True, False, True in Python rather than
            // as numbers.
            return to_list(row, [](std::uint8_t bit) { return to_python(bit != 0); });
        });
        // A failed inner list is returned before its value is read, which also ends the step
        // without building a tuple.
        if (!pairs) return pairs;
        return to_tuple(std::move(*pairs), step.rows_with_bits, step.holds);
    });
}

// Both options have their defaults filled in here: without backwards the orders are read from the
// front, and without needed the kernel gets 0.
Result<Ref> transitive_chains(std::vector<PairRows> relations, RankLists orders, std::optional<bool> backwards,
                              std::optional<std::uint64_t> needed) {
    return to_python(unlocked([&] {
        return longest_chains_transitive_of(relations, orders, backwards.value_or(false), needed.value_or(0));
    }));
}

Result<Ref> paths_or_zero(std::vector<PairRows> relations) {
    return to_python(unlocked([&] { return longest_paths_or_zero_of(relations); }));
}

// The converters after each wrapper must follow the order of its parameters, since they are
// matched by position. The array has static storage because the function objects made from it keep
// pointers to its entries.
PyMethodDef functions[] = {
    function_entry<kLongestDominanceChainDoc, dominance_chain, RankOrders, WholeNumber<kNeeded>,
                   WholeNumber<kPairwiseRows>>(),
    function_entry<kDominanceChainEndsDoc, dominance_chain_ends, RankOrders, WholeNumber<kPairwiseRows>>(),
    function_entry<kDominatedPairsRiseDoc, pairs_rise, RankOrders, Ranks, WholeNumber<kPairwiseRows>>(),
    function_entry<kMaxOverDominatedDoc, dominated_maxima, RankOrders, Values, Sources, WholeNumber<kPairwiseRows>>(),
    function_entry<kRowsAboveDoc, rows_above, RankOrders, WholeNumber<kPairwiseRows>>(),
    function_entry<kIntersectRelationsDoc, intersections, Relations>(),
    function_entry<kLongestChainTransitiveDoc, transitive_chains, Relations, RankOrders, Bool, WholeNumber<kNeeded>>(),
    function_entry<kLongestPathOrZeroDoc, paths_or_zero, Relations>(),
};

}  // namespace

// The span carries the number of entries, so this table needs no end marker, unlike the method
// table of a class.
std::span<PyMethodDef> kernel_functions() { return functions; }

}  // namespace vgn::py
