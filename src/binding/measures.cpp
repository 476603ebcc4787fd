// The module functions _count_dominated_pairs and _shuffle_permutation: a dominance count
// and the permutations the shuffled measures apply.
#include <optional>
#include <vector>

#include "binding/framework/calls.hpp"
#include "binding/framework/convert.hpp"
#include "binding/framework/interrupt.hpp"
#include "binding/module.hpp"
#include "core/kernels/checked_kernels.hpp"
#include "core/kernels/dominance_count.hpp"
#include "core/measures/pattern_measures.hpp"

namespace vgn::py {

namespace {

// Gives Python a count of dominated pairs and the permutations of the shuffled measures. The count
// runs with the interpreter lock released, the permutation with it held, and a failure of either
// becomes the error of the call. measure_functions hands both entries to the module for
// registration.
constexpr char kShufflePermutationDoc[] =
    "_shuffle_permutation(seed, shuffle, column, rows)\n--\n\n"
    "The permutation of 0..rows-1 by which shuffle `shuffle` of column `column` moves\n"
    "values: row r takes the value of row perm[r]";
constexpr char kCountDominatedPairsDoc[] =
    "_count_dominated_pairs(orders, pairwise_rows=None)\n--\n\n"
    "The number of pairs of rows x, y ranked lower for x in every order, each order a\n"
    "permutation of 0..n-1; sub-problems below pairwise_rows rows (by default the kernel's\n"
    "own cutoff) compare every pair";

constexpr char kShuffle[] = "shuffle";
constexpr char kColumn[] = "column";
constexpr char kRows[] = "rows";
constexpr char kSeed[] = "seed";

Result<Ref> dominated_pairs(std::vector<std::vector<std::uint64_t>> orders, std::optional<std::uint64_t> pairwise_rows) {
    // The lambda is called on the spot to bound the life of the lock guard: the count is complete
    // and the lock is taken back before to_python below creates an object.
    Result<std::uint64_t> count = [&] {
        WithoutInterpreterLock unlocked;
        // A missing cutoff is replaced by the kernel's own constant here, so the kernel receives a
        // plain number.
        return count_dominated_pairs_of(orders, pairwise_rows.value_or(kCountPairwiseRows));
    }();
    return to_python(std::move(count));
}

Result<Ref> permutation_of_shuffle(std::uint64_t seed, std::uint64_t shuffle, std::uint64_t column,
                                   std::uint64_t rows) {
    auto perm = shuffle_permutation_of(seed, shuffle, column, rows);
    if (!perm) return fail(std::move(perm.error()));
    // Each 32-bit row number is widened to 64 bits for to_python, which loses nothing; entry r of
    // the list is the row whose value row r takes.
    return to_list(*perm, [](std::uint32_t row) { return to_python(std::uint64_t{row}); });
}

PyMethodDef functions[] = {
    function_entry<kCountDominatedPairsDoc, dominated_pairs, RankOrders, Index>(),
    function_entry<kShufflePermutationDoc, permutation_of_shuffle, WholeNumber<kSeed>, WholeNumber<kShuffle>,
                   WholeNumber<kColumn>, WholeNumber<kRows>>(),
};

}  // namespace

std::span<PyMethodDef> measure_functions() { return functions; }

}  // namespace vgn::py
