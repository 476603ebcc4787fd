// Dominance under three or more orders: the divide and conquer on the first order, its
// workspace and its entry points.
//
// Contract: ManyOrders(orders, k, n, scratch, cutoffs) needs k >= 3 distinct orders, each
// a permutation of 0..n-1 (checked by the caller), and C = 2 exactly when k = 3; it holds
// many_orders_size(n, k) of the scratch. solve_chain() leaves in offers().acc the levels
// minus one; solve_static() needs offers().fixed set (value + 1, or 0 for none) and leaves
// the maxima plus one in offers().acc (Maximum) or failed() (Closure). Positions are rows
// by their rank in the first order (rows_by_p()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/kernels/dominance.hpp"
#include "core/kernels/dominance_parts.hpp"

namespace vgn::dominance_detail {

// Three or more orders.
//
// The other orders become coordinates 0..c-1 (c = k - 1) of the positions. The top level
// splits the positions in halves: pairs inside a half are solved in that half, and pairs
// from the lower half to the upper half form a cross problem in which only the c
// coordinates matter. A cross problem over coordinates j..c-1 splits on coordinate j at
// its median and hands the pairs from its lower to its upper half to a cross problem over
// j+1..c-1; with two coordinates left it is one sweep in the order of the first, with
// prefix maxima over the ranks in the second.
//
// List j holds entries sorted by coordinate j, one contiguous range per sub-problem. The
// chain needs its lower half finished before the upper one is fed, so its top level splits
// its sorted lists by stable partitions and merges them back; everything else runs
// bottom-up (halves first, then merges, with the pairs across swept during the merge), so
// that no level sorts. With three orders the top-level lists serve the sweeps directly.
// With more, each top-level cross problem is copied into its own space, its rows renumbered
// in the order of coordinate 0, so that every deeper problem reads a contiguous range of
// that space instead of rows scattered over the whole table.

// Arrays of one space: entries per list and values per row, `stride` apart.
template <Mode M>
struct Space {
    Entry* lists = nullptr;
    std::uint32_t* coords = nullptr;  // coordinates first_coord..c-1
    std::uint32_t first_coord = 0;
    std::uint32_t* key = nullptr;     // rank among the inserts by the last coordinate
    std::uint8_t* roles = nullptr;    // per depth 1.., of the cross problems
    Offers<M> offers;
    std::size_t stride = 0;

    Entry* list(std::uint32_t j) const { return lists + j * stride; }
    std::uint32_t* coord(std::uint32_t j) const { return coords + (j - first_coord) * stride; }
    std::uint8_t* role(std::uint32_t depth) const { return roles + (depth - 1) * stride; }
};

// Which positions take part in a cross problem, as named types so that the sweeps taking
// them can be compiled in a file of their own.
struct EveryRow {
    bool operator()(std::uint32_t) const { return true; }
};
struct Offering {  // the positions that offer a value in the static modes
    const std::uint32_t* fixed;
    bool operator()(std::uint32_t p) const { return fixed[p] != 0; }
};
struct HasRole {  // the rows of the cross space with `role` among their roles at a depth
    const std::uint8_t* roles;
    std::uint8_t role;
    bool operator()(std::uint32_t p) const { return (roles[p] & role) != 0; }
};

// `C` is the number of coordinates when fixed at compile time (2), or 0 for any.
template <Mode M, std::uint32_t C>
class ManyOrders {
public:
    ManyOrders(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n, DominanceScratch& scratch,
               DominanceCutoffs cutoffs)
        : n_(n), c_(static_cast<std::uint32_t>(k - 1)), cutoffs_(cutoffs) {
        const ScratchSize sizes = many_orders_size(n, k);
        std::uint32_t* words = reserve_words(scratch, sizes.words);
        Entry* entries = reserve_entries(scratch, sizes.entries);
        std::uint8_t* bytes = reserve_bytes(scratch, sizes.bytes);
        const std::size_t size = n;
        const std::size_t c = c_;
        const std::size_t top_lists = c == 2 ? 2 : 1;
        top_.stride = size;
        top_.lists = entries;
        spare_ = entries + top_lists * size;
        rows_by_p_ = words;
        top_.coords = words + size;
        top_.offers.acc = top_.coords + c * size;
        top_.offers.fixed = top_.offers.acc + size;
        std::uint32_t* rest = top_.offers.fixed + size;
        if (c == 2) {
            top_.key = rest;
            rest += size;
        } else {
            cross_.stride = size;
            cross_.lists = spare_ + size;
            cross_.coords = rest;
            cross_.first_coord = 1;
            cross_.key = cross_.coords + (c - 1) * size;
            cross_.offers.acc = cross_.key + size;
            cross_.offers.fixed = cross_.offers.acc + size;
            cross_.roles = bytes;
            rows_of_cross_ = cross_.offers.fixed + size;
            rest = rows_of_cross_ + size;
        }
        slots_ = rest;
        invert(orders[0], n, rows_by_p_);
        for (std::uint32_t j = 0; j < c_; ++j) {
            const std::uint32_t* order = orders[j + 1];
            std::uint32_t* coord = top_.coord(j);
            for (std::uint32_t p = 0; p < n; ++p) coord[p] = order[rows_by_p_[p]];
        }
        std::memset(top_.offers.acc, 0, size * sizeof(std::uint32_t));
    }

    std::uint32_t* rows_by_p() const { return rows_by_p_; }
    Offers<M>& offers() { return top_.offers; }
    std::uint32_t* coord_of(std::uint32_t j) const { return top_.coord(j); }
    std::uint32_t* tails() const { return top_.offers.fixed; }
    bool failed() const { return failed_; }

    // Whether position q is dominated by position p in every coordinate.
    bool below(std::uint32_t q, std::uint32_t p) const { return below_in(top_, q, p, 0); }

    void solve_chain() {
        for (std::uint32_t j = 0; j < top_lists(); ++j) {
            const std::uint32_t* coord = top_.coord(j);
            Entry* list = top_.list(j);
            for (std::uint32_t p = 0; p < n_; ++p) list[coord[p]] = entry_of(coord[p], p);
        }
        chain_range(0, n_);
    }

    void solve_static() { static_range(0, n_); }

private:
    std::uint32_t coordinates() const {
        if constexpr (C != 0) {
            return C;
        } else {
            return c_;
        }
    }
    std::uint32_t top_lists() const { return coordinates() == 2 ? 2 : 1; }

    // Whether row q is dominated by row p of `space` in every coordinate from j0 on.
    bool below_in(const Space<M>& space, std::uint32_t q, std::uint32_t p, std::uint32_t j0) const {
        const std::uint32_t* coord = space.coord(j0);
        for (std::uint32_t j = j0; j < coordinates(); ++j, coord += space.stride) {
            if (coord[q] >= coord[p]) return false;
        }
        return true;
    }

    void partition_top_lists(std::uint32_t l, std::uint32_t r, std::uint32_t mid) {
        for (std::uint32_t j = 0; j < top_lists(); ++j) {
            Entry* list = top_.list(j);
            partition_entries(list + l, list + r, spare_, [mid](std::uint32_t p) { return p >= mid; });
        }
    }

    void merge_lists(const Space<M>& space, std::uint32_t j0, std::uint32_t j1, std::uint32_t s0, std::uint32_t sm,
                     std::uint32_t s1) {
        for (std::uint32_t j = j0; j < j1; ++j) {
            Entry* list = space.list(j);
            merge_entries(list + s0, list + sm, list + s1, spare_);
        }
    }

    // Out of line, in dominance_chain_sweep.cpp: the chain's top level.
    void chain_range(std::uint32_t l, std::uint32_t r);
    void chain_cross_of_halves(std::uint32_t l, std::uint32_t mid, std::uint32_t r);

    // Out of line, in dominance_static_sweep.cpp: the static modes' top level and leaves.
    std::uint32_t static_range(std::uint32_t l, std::uint32_t r);
    std::uint32_t static_leaf(std::uint32_t l, std::uint32_t r);

    // Out of line, in dominance_cross_sweep.cpp: the cross problems, for the predicates
    // EveryRow, Offering and HasRole.
    template <class LowInserts, class HighQueries>
    void merge_sweeping(Space<M>& space, std::uint32_t l, std::uint32_t mid, std::uint32_t r, LowInserts low_inserts,
                        HighQueries high_queries);
    template <class LowInserts>
    void cross_in_own_space(std::uint32_t l, std::uint32_t mid, std::uint32_t r, LowInserts low_inserts);
    void cross_range(std::uint32_t depth, std::uint32_t s0, std::uint32_t s1);

    std::uint32_t n_;
    std::uint32_t c_;
    DominanceCutoffs cutoffs_;
    Space<M> top_;
    Space<M> cross_;
    Entry* spare_ = nullptr;
    std::uint32_t* rows_by_p_ = nullptr;
    std::uint32_t* rows_of_cross_ = nullptr;  // top-level position of each row of the cross space
    std::uint32_t* slots_ = nullptr;
    bool failed_ = false;
};

// The three problems under k >= 3 distinct orders, with the meaning and preconditions of
// longest_dominance_chain (plus `ends` of dominance_chain_ends), dominated_pairs_rise and
// max_over_dominated; k = 3 runs the variant fixed at two coordinates.
std::uint32_t chain_of_many_orders(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n,
                                   DominanceScratch& scratch, std::vector<std::uint32_t>* chain,
                                   std::uint32_t needed, DominanceCutoffs cutoffs, std::uint32_t* ends);
bool many_orders_rise(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n, const std::uint32_t* test,
                      DominanceScratch& scratch, DominanceCutoffs cutoffs);
void max_over_many_orders(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n,
                          const std::uint32_t* value, const std::uint8_t* source, std::uint32_t* out,
                          DominanceScratch& scratch, DominanceCutoffs cutoffs);

}  // namespace vgn::dominance_detail
