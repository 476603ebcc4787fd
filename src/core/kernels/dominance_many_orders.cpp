// The three problems under three or more orders: each sets up the divide and conquer,
// solves it and reads the result back by row.
#include "core/kernels/dominance_many_orders.hpp"

#include <algorithm>

namespace vgn::dominance_detail {

namespace {

// `C` is the number of coordinates when fixed at compile time (2), or 0 for any.
template <std::uint32_t C>
std::uint32_t chain_of_coordinates(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n,
                                   DominanceScratch& scratch, std::vector<std::uint32_t>* chain,
                                   std::uint32_t needed, DominanceCutoffs cutoffs, std::uint32_t* ends) {
    // The arrays of `many` lie in `scratch`, so the pointers taken from it below hold only while
    // nothing else reserves from that scratch.
    ManyOrders<Mode::Chain, C> many(orders, k, n, scratch, cutoffs);
    if (needed > 1) {
        // The chain is also a chain of the first order with any other one alone.
        std::uint32_t bound = n;
        // Each coordinate is another order read by position, so its longest increasing run caps
        // the chain, and the smallest run caps it best. The runs borrow the `fixed` array as
        // workspace through tails().
        for (std::uint32_t j = 0; j + 1 < k; ++j) {
            bound = std::min(bound, longest_increasing_run(many.coord_of(j), n, many.tails(), nullptr));
        }
        // The value returned here is an upper bound, not the chain's length, and `ends` stays
        // unwritten. With needed = 10 and runs of 12 and 7, the result is 7 and the divide and
        // conquer never starts.
        if (bound < needed) {
            if (chain != nullptr) chain->clear();
            return bound;
        }
    }
    many.solve_chain();
    std::uint32_t* level = many.offers().acc;
    std::uint32_t length = 0;
    // The solver leaves levels minus one, so a row that dominates nothing goes from 0 to 1. This
    // has to precede both readers of `level` below.
    for (std::uint32_t p = 0; p < n; ++p) {
        level[p] += 1;
        length = std::max(length, level[p]);
    }
    if (ends != nullptr) {
        const std::uint32_t* rows_by_p = many.rows_by_p();
        for (std::uint32_t p = 0; p < n; ++p) ends[rows_by_p[p]] = level[p];
    }
    if (chain != nullptr) {
        // below() compares only the coordinates; the first order is carried by the positions
        // themselves.
        write_chain(level, length, many.rows_by_p(),
                    [&many](std::uint32_t q, std::uint32_t p) { return many.below(q, p); }, *chain);
    }
    return length;
}

template <std::uint32_t C>
bool rise_of_coordinates(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n, const std::uint32_t* test,
                      DominanceScratch& scratch, DominanceCutoffs cutoffs) {
    ManyOrders<Mode::Closure, C> many(orders, k, n, scratch, cutoffs);
    const std::uint32_t* rows_by_p = many.rows_by_p();
    std::uint32_t* fixed = many.offers().fixed;
    // Every row offers here: the added one keeps a test value of 0 apart from 0 as no offer.
    for (std::uint32_t p = 0; p < n; ++p) fixed[p] = test[rows_by_p[p]] + 1;
    many.solve_static();
    return !many.failed();
}

template <std::uint32_t C>
void max_over_coordinates(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n,
                          const std::uint32_t* value, const std::uint8_t* source, std::uint32_t* out,
                          DominanceScratch& scratch, DominanceCutoffs cutoffs) {
    ManyOrders<Mode::Maximum, C> many(orders, k, n, scratch, cutoffs);
    const std::uint32_t* rows_by_p = many.rows_by_p();
    std::uint32_t* fixed = many.offers().fixed;
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t row = rows_by_p[p];
        // A value must stay below UINT32_MAX, since adding one would wrap it to 0 and the row
        // would count as no source.
        fixed[p] = source[row] != 0 ? value[row] + 1 : 0;
    }
    many.solve_static();
    const std::uint32_t* acc = many.offers().acc;
    // A row that dominates no source still has 0, which wraps to UINT32_MAX; a stored 8 gives back
    // the value 7.
    for (std::uint32_t p = 0; p < n; ++p) out[rows_by_p[p]] = acc[p] - 1;
}

}  // namespace

std::uint32_t chain_of_many_orders(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n,
                                   DominanceScratch& scratch, std::vector<std::uint32_t>* chain,
                                   std::uint32_t needed, DominanceCutoffs cutoffs, std::uint32_t* ends) {
    // The constructor lays out its arrays by k - 1 while the sweeps loop up to C, so the two must
    // agree: C = 2 with a larger k would leave the later orders uncompared.
    if (k == 3) return chain_of_coordinates<2>(orders, k, n, scratch, chain, needed, cutoffs, ends);
    return chain_of_coordinates<0>(orders, k, n, scratch, chain, needed, cutoffs, ends);
}

bool many_orders_rise(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n, const std::uint32_t* test,
                      DominanceScratch& scratch, DominanceCutoffs cutoffs) {
    if (k == 3) return rise_of_coordinates<2>(orders, k, n, test, scratch, cutoffs);
    return rise_of_coordinates<0>(orders, k, n, test, scratch, cutoffs);
}

void max_over_many_orders(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n,
                          const std::uint32_t* value, const std::uint8_t* source, std::uint32_t* out,
                          DominanceScratch& scratch, DominanceCutoffs cutoffs) {
    if (k == 3) {
        max_over_coordinates<2>(orders, k, n, value, source, out, scratch, cutoffs);
    } else {
        max_over_coordinates<0>(orders, k, n, value, source, out, scratch, cutoffs);
    }
}

}  // namespace vgn::dominance_detail
