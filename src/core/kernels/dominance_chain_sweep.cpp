// The chain's top level under three or more orders: the lower half finished before it
// feeds the upper, with the cross problem of two coordinates read from the split lists.
#include "core/kernels/dominance_many_orders.hpp"

#include <algorithm>
#include <cstring>

namespace vgn::dominance_detail {

// The top level for the chain: the lower half is finished before it feeds the upper.
template <Mode M, std::uint32_t C>
void ManyOrders<M, C>::chain_range(std::uint32_t l, std::uint32_t r) {
    if (r - l <= cutoffs_.pairwise_rows) {
        std::uint32_t* acc = top_.offers.acc;
        for (std::uint32_t p = l + 1; p < r; ++p) {
            std::uint32_t best = acc[p];
            for (std::uint32_t q = l; q < p; ++q) {
                if (acc[q] >= best && below(q, p)) best = acc[q] + 1;
            }
            acc[p] = best;
        }
        return;
    }
    const std::uint32_t mid = l + (r - l) / 2;
    partition_top_lists(l, r, mid);
    chain_range(l, mid);
    if (coordinates() == 2) {
        chain_cross_of_halves(l, mid, r);
    } else {
        cross_in_own_space(l, mid, r, EveryRow{});
    }
    chain_range(mid, r);
    merge_lists(top_, 0, top_lists(), l, mid, r);
}

// The cross problem of the chain with two coordinates, read from the lists still split
// in halves: ranks among the lower half by coordinate 1, then the sweep by coordinate 0.
template <Mode M, std::uint32_t C>
void ManyOrders<M, C>::chain_cross_of_halves(std::uint32_t l, std::uint32_t mid, std::uint32_t r) {
    std::uint32_t* key = top_.key;
    {
        const Entry* list = top_.list(1);
        const Entry* a = list + l;
        const Entry* a_end = list + mid;
        const Entry* b = list + mid;
        const Entry* b_end = list + r;
        std::uint32_t below_count = 0;
        while (a < a_end && b < b_end) {
            const bool take_a = *a < *b;
            const Entry e = take_a ? *a : *b;
            key[position_of(e)] = below_count;
            below_count += take_a;
            a += take_a;
            b += !take_a;
        }
        for (; a < a_end; ++a) key[position_of(*a)] = below_count++;
        for (; b < b_end; ++b) key[position_of(*b)] = below_count;
    }
    PrefixMaxima best(slots_, mid - l);
    const Entry* list = top_.list(0);
    const Entry* a = list + l;
    const Entry* a_end = list + mid;
    const Entry* b = list + mid;
    const Entry* b_end = list + r;
    std::uint32_t* acc = top_.offers.acc;
    while (a < a_end && b < b_end) {
        if (*a < *b) {
            const std::uint32_t p = position_of(*a++);
            best.raise(key[p], acc[p] + 1);
        } else {
            const std::uint32_t p = position_of(*b++);
            acc[p] = std::max(acc[p], best.below(key[p]));
        }
    }
    for (; b < b_end; ++b) {
        const std::uint32_t p = position_of(*b);
        acc[p] = std::max(acc[p], best.below(key[p]));
    }
}

template void ManyOrders<Mode::Chain, 2>::chain_range(std::uint32_t, std::uint32_t);
template void ManyOrders<Mode::Chain, 0>::chain_range(std::uint32_t, std::uint32_t);

}  // namespace vgn::dominance_detail
