// The public dominance functions: their precondition checks, the orders with repeats
// dropped, and the choice of path by the number of distinct orders (one, two, three or
// more, or bit sets for few rows).
#include "core/kernels/dominance.hpp"

#include <algorithm>

#include "core/kernels/dominance_bit_chains.hpp"
#include "core/kernels/dominance_few_orders.hpp"
#include "core/kernels/dominance_many_orders.hpp"
#include "core/kernels/dominance_parts.hpp"
#include "core/types/assert.hpp"

namespace vgn {

using namespace dominance_detail;

namespace {

// The orders with repeated pointers dropped, in a small array or on the heap for many.
struct DistinctOrders {
    // Up to 16 orders fit in the object itself, so a typical call allocates nothing; a 17th
    // switches to the heap.
    static constexpr std::size_t kInline = 16;
    const std::uint32_t* inline_orders[kInline];
    std::vector<const std::uint32_t*> heap;
    // Points into inline_orders or into heap, so a copied or moved object could still refer to the
    // storage of the one it came from. Build it and use it in place.
    const std::uint32_t** orders;
    std::size_t count = 0;

    explicit DistinctOrders(std::span<const std::uint32_t* const> dims) {
        if (dims.size() <= kInline) {
            orders = inline_orders;
        } else {
            // Sized for the case without repeats before data() is taken. The vector must not grow
            // afterwards, or orders would dangle.
            heap.resize(dims.size());
            orders = heap.data();
        }
        for (const std::uint32_t* dim : dims) {
            // Repeats are found by address, not by content, and the first occurrence keeps its
            // place: {a, b, a} becomes {a, b} with count 2. Two arrays with equal contents at
            // different addresses stay two orders, which costs time but does not change which rows
            // dominate.
            if (std::find(orders, orders + count, dim) == orders + count) orders[count++] = dim;
        }
    }
};

std::uint32_t chain_of_distinct_orders(std::span<const std::uint32_t* const> dims, std::uint32_t n,
                                       DominanceScratch& scratch, std::vector<std::uint32_t>* chain,
                                       std::uint32_t needed, DominanceCutoffs cutoffs, std::uint32_t* ends) {
    const DistinctOrders distinct(dims);
    // Count is 0 only for an empty dims. The chain is cleared so that rows from an earlier call do
    // not survive in the caller's vector.
    if (n == 0 || distinct.count == 0) {
        if (chain != nullptr) chain->clear();
        return 0;
    }
    switch (distinct.count) {
        case 1:
            return chain_of_one_order(distinct.orders[0], n, chain, ends);
        case 2:
            return chain_of_two_orders(distinct.orders[0], distinct.orders[1], n, scratch, chain, ends);
        default:
            // Only this path receives needed and cutoffs, so an early stop below needed can happen
            // only with three or more distinct orders.
            return chain_of_many_orders(distinct.orders, distinct.count, n, scratch, chain, needed, cutoffs, ends);
    }
}

}  // namespace

// Takes the maximum of each buffer separately, since one scratch serves every path and its buffers
// grow independently. The sizes for fewer orders are included because repeats can lower the count:
// k = 3 with one repeated pointer runs the path for two orders.
std::uint64_t dominance_scratch_bytes(std::uint64_t n, std::size_t k) {
    const std::size_t rows = static_cast<std::size_t>(n);
    ScratchSize most = one_order_size(rows);
    const auto widen = [&most](ScratchSize size) {
        most.words = std::max(most.words, size.words);
        most.entries = std::max(most.entries, size.entries);
        most.bytes = std::max(most.bytes, size.bytes);
    };
    if (k >= 2) widen(two_orders_size(rows));
    if (k >= 3) widen(many_orders_size(rows, k));
    // Widened to 64 bits before multiplying, so the products cannot wrap where size_t is narrower.
    return static_cast<std::uint64_t>(most.words) * sizeof(std::uint32_t) +
           static_cast<std::uint64_t>(most.entries) * sizeof(Entry) + most.bytes;
}

std::uint32_t longest_dominance_chain(std::span<const std::uint32_t* const> dims, std::uint32_t n,
                                      DominanceScratch& scratch, std::vector<std::uint32_t>* chain,
                                      std::uint32_t needed, DominanceCutoffs cutoffs) {
    VGN_ASSERT(!dims.empty(), "the dominance functions need k >= 1 orders");
    VGN_ASSERT(preconditions::are_permutations(dims, n), "each order is a permutation of the rows");
    return chain_of_distinct_orders(dims, n, scratch, chain, needed, cutoffs, nullptr);
}

std::uint32_t dominance_chain_ends(std::span<const std::uint32_t* const> dims, std::uint32_t n,
                                   DominanceScratch& scratch, std::uint32_t* ends, std::vector<std::uint32_t>* chain,
                                   DominanceCutoffs cutoffs) {
    VGN_ASSERT(!dims.empty(), "the dominance functions need k >= 1 orders");
    VGN_ASSERT(preconditions::are_permutations(dims, n), "each order is a permutation of the rows");
    const DistinctOrders distinct(dims);
    // With the default cutoff, 2048 rows under three orders use bit sets and 2049 do not. A cutoff
    // of 0 turns the path off, because n > 0 must hold as well.
    if (distinct.count >= 3 && n > 0 && n <= cutoffs.bit_chain_rows) {
        return chain_by_bits(distinct.orders, distinct.count, n, scratch, chain, ends);
    }
    // Passes needed = 0 so that no early stop leaves some rows without their exact chain length in
    // ends.
    return chain_of_distinct_orders(dims, n, scratch, chain, 0, cutoffs, ends);
}

bool dominated_pairs_rise(std::span<const std::uint32_t* const> dims, std::uint32_t n, const std::uint32_t* test,
                          DominanceScratch& scratch, DominanceCutoffs cutoffs) {
    VGN_ASSERT(!dims.empty(), "the dominance functions need k >= 1 orders");
    VGN_ASSERT(preconditions::are_permutations(dims, n), "each order is a permutation of the rows");
    VGN_ASSERT(preconditions::are_permutations(std::span(&test, 1), n), "the tested order is a permutation of the rows");
    const DistinctOrders distinct(dims);
    // Fewer than two rows form no pair, so there is nothing that could fall.
    if (n < 2 || distinct.count == 0) return true;
    switch (distinct.count) {
        case 1: {
            // A permutation that rises along a total order of the same rows equals its ranks.
            const std::uint32_t* rank = distinct.orders[0];
            // With rank {2, 0, 1} and test {2, 1, 0} the loop stops at row 1. Row 1 is below row 2
            // in rank, yet test puts it above.
            for (std::uint32_t row = 0; row < n; ++row) {
                if (test[row] != rank[row]) return false;
            }
            return true;
        }
        case 2:
            return two_orders_rise(distinct.orders[0], distinct.orders[1], n, test, scratch);
        default:
            return many_orders_rise(distinct.orders, distinct.count, n, test, scratch, cutoffs);
    }
}

void max_over_dominated(std::span<const std::uint32_t* const> dims, std::uint32_t n, const std::uint32_t* value,
                        const std::uint8_t* source, std::uint32_t* out, DominanceScratch& scratch,
                        DominanceCutoffs cutoffs) {
    VGN_ASSERT(!dims.empty(), "the dominance functions need k >= 1 orders");
    VGN_ASSERT(preconditions::are_permutations(dims, n), "each order is a permutation of the rows");
    VGN_ASSERT(preconditions::are_apart(out, value, n), "out does not overlap value");
    const DistinctOrders distinct(dims);
    if (n == 0) return;
    switch (distinct.count) {
        // Without orders no row counts as dominated, so each row gets the marker for no source
        // found.
        case 0:
            std::fill(out, out + n, UINT32_MAX);
            return;
        case 1:
            max_over_one_order(distinct.orders[0], n, value, source, out, scratch);
            return;
        case 2:
            max_over_two_orders(distinct.orders[0], distinct.orders[1], n, value, source, out, scratch);
            return;
        default:
            max_over_many_orders(distinct.orders, distinct.count, n, value, source, out, scratch, cutoffs);
            return;
    }
}

// Checking neighbours is enough for the whole chain, since rising steps add up: a chain {4, 1, 3}
// with test ranks 0, 2, 5 passes, and with 0, 5, 2 it fails at the last step.
bool chain_steps_rise(const std::vector<std::uint32_t>& chain, const std::uint32_t* test) {
    // Starts at 1, so an empty chain or a single row passes without reading test.
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (test[chain[i - 1]] >= test[chain[i]]) return false;
    }
    return true;
}

}  // namespace vgn
