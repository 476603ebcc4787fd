// The static modes' top level under three or more orders (closure test and dominated
// maxima), bottom-up, and its leaves that compare every pair.
#include "core/kernels/dominance_many_orders.hpp"

#include <algorithm>
#include <cstring>

namespace vgn::dominance_detail {

// The top level for the static modes, bottom-up: leaves [l, r) with its lists sorted and
// returns how many of its positions offer a value (every position queries).
template <Mode M, std::uint32_t C>
std::uint32_t ManyOrders<M, C>::static_range(std::uint32_t l, std::uint32_t r) {
    if (r - l <= cutoffs_.pairwise_rows) return static_leaf(l, r);
    const std::uint32_t mid = l + (r - l) / 2;
    const std::uint32_t lower_offering = static_range(l, mid);
    if (failed_) return 0;
    const std::uint32_t upper_offering = static_range(mid, r);
    if (failed_) return 0;
    const std::uint32_t* fixed = top_.offers.fixed;
    const Offering offers{fixed};
    if (lower_offering == 0) {
        merge_lists(top_, 0, top_lists(), l, mid, r);
    } else if (coordinates() == 2) {
        merge_sweeping(top_, l, mid, r, offers, EveryRow{});
    } else {
        cross_in_own_space(l, mid, r, offers);
        merge_lists(top_, 0, 1, l, mid, r);
    }
    return lower_offering + upper_offering;
}

template <Mode M, std::uint32_t C>
std::uint32_t ManyOrders<M, C>::static_leaf(std::uint32_t l, std::uint32_t r) {
    const std::uint32_t* fixed = top_.offers.fixed;
    std::uint32_t offering = 0;
    for (std::uint32_t p = l; p < r; ++p) {
        for (std::uint32_t q = l; q < p; ++q) {
            if (fixed[q] != 0 && below(q, p) && !top_.offers.receive(p, fixed[q])) {
                failed_ = true;
                return 0;
            }
        }
        offering += fixed[p] != 0;
    }
    for (std::uint32_t j = 0; j < top_lists(); ++j) {
        const std::uint32_t* coord = top_.coord(j);
        Entry* list = top_.list(j);
        for (std::uint32_t p = l; p < r; ++p) list[p] = entry_of(coord[p], p);
        sort_few_entries(list + l, list + r);
    }
    return offering;
}

template std::uint32_t ManyOrders<Mode::Maximum, 2>::static_range(std::uint32_t, std::uint32_t);
template std::uint32_t ManyOrders<Mode::Maximum, 0>::static_range(std::uint32_t, std::uint32_t);
template std::uint32_t ManyOrders<Mode::Closure, 2>::static_range(std::uint32_t, std::uint32_t);
template std::uint32_t ManyOrders<Mode::Closure, 0>::static_range(std::uint32_t, std::uint32_t);

}  // namespace vgn::dominance_detail
