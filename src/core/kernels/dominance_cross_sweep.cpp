// The cross problems under three or more orders: the pairs from a lower half to an upper
// one, swept while the halves' lists merge, or copied into a space of their own and split
// again on the coordinates that remain.
#include "core/kernels/dominance_many_orders.hpp"

#include <algorithm>
#include <cstring>

namespace vgn::dominance_detail {

// The cross problem over the last two coordinates (a = c - 2, b = c - 1) of `space`
// between the halves [l, mid) and [mid, r) of their lists, each sorted, merged on the
// way: the merge of list b ranks the inserting lower rows, and the merge of list a runs
// the sweep.
template <Mode M, std::uint32_t C>
template <class LowInserts, class HighQueries>
void ManyOrders<M, C>::merge_sweeping(Space<M>& space, std::uint32_t l, std::uint32_t mid, std::uint32_t r,
                                      LowInserts low_inserts, HighQueries high_queries) {
    const std::size_t low_count = mid - l;
    std::uint32_t* key = space.key;
    std::uint32_t inserts = 0;
    {
        Entry* list = space.list(coordinates() - 1);
        std::memcpy(spare_, list + l, low_count * sizeof(Entry));
        const Entry* a = spare_;
        const Entry* a_end = spare_ + low_count;
        const Entry* b = list + mid;
        const Entry* b_end = list + r;
        Entry* out = list + l;
        while (a < a_end && b < b_end) {
            const bool take_a = *a < *b;
            const Entry e = take_a ? *a : *b;
            *out++ = e;
            const std::uint32_t p = position_of(e);
            key[p] = inserts;
            inserts += take_a && low_inserts(p);
            a += take_a;
            b += !take_a;
        }
        for (const Entry* rest = a; rest < a_end; ++rest) {
            const std::uint32_t p = position_of(*rest);
            key[p] = inserts;
            inserts += low_inserts(p);
        }
        for (const Entry* rest = b; rest < b_end; ++rest) key[position_of(*rest)] = inserts;
        std::memcpy(out, a, static_cast<std::size_t>(a_end - a) * sizeof(Entry));
    }
    Entry* list = space.list(coordinates() - 2);
    if (inserts == 0) {
        merge_entries(list + l, list + mid, list + r, spare_);
        return;
    }
    PrefixMaxima best(slots_, inserts);
    std::memcpy(spare_, list + l, low_count * sizeof(Entry));
    const Entry* a = spare_;
    const Entry* a_end = spare_ + low_count;
    const Entry* b = list + mid;
    const Entry* b_end = list + r;
    Entry* out = list + l;
    bool raised = false;
    while (a < a_end && b < b_end) {
        if (*a < *b) {
            const std::uint32_t p = position_of(*a);
            if (low_inserts(p)) {
                best.raise(key[p], space.offers.offered(p));
                raised = true;
            }
            *out++ = *a++;
        } else {
            const std::uint32_t p = position_of(*b);
            if (raised && high_queries(p)) {
                const std::uint32_t got = best.below(key[p]);
                if (got != 0 && !space.offers.receive(p, got)) {
                    failed_ = true;
                    return;
                }
            }
            *out++ = *b++;
        }
    }
    for (const Entry* rest = b; raised && rest < b_end; ++rest) {
        const std::uint32_t p = position_of(*rest);
        if (!high_queries(p)) continue;
        const std::uint32_t got = best.below(key[p]);
        if (got != 0 && !space.offers.receive(p, got)) {
            failed_ = true;
            return;
        }
    }
    std::memcpy(out, a, static_cast<std::size_t>(a_end - a) * sizeof(Entry));
}

// The pairs from the lower half [l, mid) to the upper half [mid, r) of the top level
// over coordinates 0..c-1 (three or more), in the cross space: its rows 0..r-l-1 are the
// positions of [l, r) by coordinate 0, read from the top-level list 0 (left as it was).
template <Mode M, std::uint32_t C>
template <class LowInserts>
void ManyOrders<M, C>::cross_in_own_space(std::uint32_t l, std::uint32_t mid, std::uint32_t r,
                                          LowInserts low_inserts) {
    const Entry* top_list = top_.list(0);
    Entry* list = cross_.list(0);
    std::uint8_t* role = cross_.role(1);
    const Offers<M>& from = top_.offers;
    Offers<M>& to = cross_.offers;
    const Entry* a = top_list + l;
    const Entry* a_end = top_list + mid;
    const Entry* b = top_list + mid;
    const Entry* b_end = top_list + r;
    std::uint32_t inserts = 0;
    for (std::uint32_t i = 0; a < a_end || b < b_end; ++i) {
        const bool take_a = b == b_end || (a < a_end && *a < *b);
        const Entry e = take_a ? *a++ : *b++;
        const std::uint32_t p = position_of(e);
        rows_of_cross_[i] = p;
        list[i] = entry_of(static_cast<std::uint32_t>(e >> 32), i);
        for (std::uint32_t j = 1; j < coordinates(); ++j) cross_.coord(j)[i] = top_.coord(j)[p];
        const bool inserting = take_a && low_inserts(p);
        role[i] = take_a ? (inserting ? kInserts : 0) : kQueries;
        inserts += inserting;
        if constexpr (M == Mode::Closure) {
            to.fixed[i] = from.fixed[p];
        } else if constexpr (M == Mode::Maximum) {
            to.fixed[i] = from.fixed[p];
            to.acc[i] = 0;
        } else {
            to.acc[i] = from.acc[p];
        }
    }
    if (inserts == 0) return;
    const std::uint32_t size = r - l;
    cross_range(1, 0, size);
    if constexpr (M != Mode::Closure) {
        for (std::uint32_t i = 0; i < size; ++i) {
            if (role[i] == kQueries) from.acc[rows_of_cross_[i]] = std::max(from.acc[rows_of_cross_[i]], to.acc[i]);
        }
    }
}

// The pairs from inserting to querying rows of [s0, s1) of the cross space over the
// coordinates j = depth - 1 to c - 1 (three or more), with list j sorted over the range.
// Bottom-up: the halves by coordinate j first, then the pairs across them over the
// coordinates after j, solved while or after the halves' lists merge. The lists after
// j are rebuilt from list j at the leaves, so they need no order on entry and leave
// sorted.
template <Mode M, std::uint32_t C>
void ManyOrders<M, C>::cross_range(std::uint32_t depth, std::uint32_t s0, std::uint32_t s1) {
    const std::uint32_t j = depth - 1;
    const Entry* by_j = cross_.list(j);
    const std::uint8_t* role = cross_.role(depth);
    if (s1 - s0 <= cutoffs_.pairwise_cross_rows) {
        for (std::uint32_t i = s0 + 1; i < s1; ++i) {
            const std::uint32_t p = position_of(by_j[i]);
            if ((role[p] & kQueries) == 0) continue;
            for (std::uint32_t h = s0; h < i; ++h) {
                const std::uint32_t q = position_of(by_j[h]);
                if ((role[q] & kInserts) != 0 && below_in(cross_, q, p, j + 1) &&
                    !cross_.offers.receive(p, cross_.offers.offered(q))) {
                    failed_ = true;
                    return;
                }
            }
        }
        for (std::uint32_t other = j + 1; other < coordinates(); ++other) {
            const std::uint32_t* coord = cross_.coord(other);
            Entry* list = cross_.list(other);
            for (std::uint32_t i = s0; i < s1; ++i) {
                const std::uint32_t p = position_of(by_j[i]);
                list[i] = entry_of(coord[p], p);
            }
            sort_few_entries(list + s0, list + s1);
        }
        return;
    }
    const std::uint32_t sm = s0 + (s1 - s0) / 2;
    cross_range(depth, s0, sm);
    if (failed_) return;
    cross_range(depth, sm, s1);
    if (failed_) return;
    if (depth + 2 == coordinates()) {
        merge_sweeping(cross_, s0, sm, s1, HasRole{role, kInserts}, HasRole{role, kQueries});
        return;
    }
    merge_lists(cross_, j + 1, coordinates(), s0, sm, s1);
    std::uint8_t* next = cross_.role(depth + 1);
    std::uint32_t low_inserts = 0;
    std::uint32_t high_queries = 0;
    for (std::uint32_t i = s0; i < sm; ++i) {
        const std::uint32_t p = position_of(by_j[i]);
        next[p] = role[p] & kInserts;
        low_inserts += next[p];
    }
    for (std::uint32_t i = sm; i < s1; ++i) {
        const std::uint32_t p = position_of(by_j[i]);
        next[p] = role[p] & kQueries;
        high_queries += next[p] != 0;
    }
    if (low_inserts > 0 && high_queries > 0) cross_range(depth + 1, s0, s1);
}

// The sweeps that the chain's and the static modes' top levels ask for.
template void ManyOrders<Mode::Chain, 2>::cross_in_own_space(std::uint32_t, std::uint32_t, std::uint32_t, EveryRow);
template void ManyOrders<Mode::Chain, 0>::cross_in_own_space(std::uint32_t, std::uint32_t, std::uint32_t, EveryRow);
template void ManyOrders<Mode::Maximum, 2>::cross_in_own_space(std::uint32_t, std::uint32_t, std::uint32_t, Offering);
template void ManyOrders<Mode::Maximum, 0>::cross_in_own_space(std::uint32_t, std::uint32_t, std::uint32_t, Offering);
template void ManyOrders<Mode::Closure, 2>::cross_in_own_space(std::uint32_t, std::uint32_t, std::uint32_t, Offering);
template void ManyOrders<Mode::Closure, 0>::cross_in_own_space(std::uint32_t, std::uint32_t, std::uint32_t, Offering);
template void ManyOrders<Mode::Maximum, 2>::merge_sweeping(Space<Mode::Maximum>&, std::uint32_t, std::uint32_t,
                                                               std::uint32_t, Offering, EveryRow);
template void ManyOrders<Mode::Maximum, 0>::merge_sweeping(Space<Mode::Maximum>&, std::uint32_t, std::uint32_t,
                                                               std::uint32_t, Offering, EveryRow);
template void ManyOrders<Mode::Closure, 2>::merge_sweeping(Space<Mode::Closure>&, std::uint32_t, std::uint32_t,
                                                               std::uint32_t, Offering, EveryRow);
template void ManyOrders<Mode::Closure, 0>::merge_sweeping(Space<Mode::Closure>&, std::uint32_t, std::uint32_t,
                                                               std::uint32_t, Offering, EveryRow);

}  // namespace vgn::dominance_detail
