// One order: the chain is the order itself. Two orders: the second read in the first,
// its longest increasing run and one sweep of prefix maxima.
#include "core/kernels/dominance_few_orders.hpp"

#include <algorithm>

#include "core/kernels/dominance_parts.hpp"

namespace vgn::dominance_detail {

// ---------------------------------------------------------------------------------------
// One order.

std::uint32_t chain_of_one_order(const std::uint32_t* rank, std::uint32_t n, std::vector<std::uint32_t>* chain,
                                 std::uint32_t* ends) {
    if (chain != nullptr) {
        chain->resize(n);
        invert(rank, n, chain->data());
    }
    if (ends != nullptr) {
        for (std::uint32_t row = 0; row < n; ++row) ends[row] = rank[row] + 1;
    }
    return n;
}

void max_over_one_order(const std::uint32_t* rank, std::uint32_t n, const std::uint32_t* value,
                        const std::uint8_t* source, std::uint32_t* out, DominanceScratch& scratch) {
    std::uint32_t* rows_by_p = reserve_words(scratch, one_order_size(n).words);
    invert(rank, n, rows_by_p);
    std::uint32_t running = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t row = rows_by_p[p];
        out[row] = running - 1;
        if (source[row] != 0) running = std::max(running, value[row] + 1);
    }
}

// ---------------------------------------------------------------------------------------
// Two orders: the second order read in the first. The chain is its longest increasing
// subsequence; the static modes sweep the positions with prefix maxima over the ranks in
// the second order.

namespace {

struct TwoOrders {
    std::uint32_t* rows_by_p;
    std::uint32_t* seq;    // rank in the second order of the row at position p
    std::uint32_t* words;  // the rest of two_orders_size(n).words

    TwoOrders(const std::uint32_t* first, const std::uint32_t* second, std::uint32_t n, DominanceScratch& scratch) {
        std::uint32_t* all = reserve_words(scratch, two_orders_size(n).words);
        rows_by_p = all;
        seq = all + n;
        words = all + 2 * static_cast<std::size_t>(n);
        invert(first, n, rows_by_p);
        for (std::uint32_t p = 0; p < n; ++p) seq[p] = second[rows_by_p[p]];
    }
};

// Calls receive(p, got) with got = the largest offer[q] over q < p with seq[q] < seq[p]
// (offers are values plus one, 0 for none), for every p with got != 0, in increasing p,
// until receive returns false. `words` holds PrefixMaxima::words_for(n).
template <class Receive>
void sweep_two_orders(const std::uint32_t* seq, const std::uint32_t* offer, std::uint32_t n, std::uint32_t* words,
                      Receive receive) {
    PrefixMaxima best(words, n);
#if defined(__GNUC__)
    constexpr std::uint32_t kAhead = 16;
    const bool ahead = best.wide();
#endif
    for (std::uint32_t p = 0; p < n; ++p) {
#if defined(__GNUC__)
        // Written here rather than in a member: a function holding only a prefetch counts
        // as free of effects, and its calls are dropped.
        if (ahead && p + kAhead < n) __builtin_prefetch(best.lowest_line(seq[p + kAhead]));
#endif
        const std::uint32_t got = best.below(seq[p]);
        if (got != 0 && !receive(p, got)) return;
        if (offer[p] != 0) best.raise(seq[p], offer[p]);
    }
}

}  // namespace

std::uint32_t chain_of_two_orders(const std::uint32_t* first, const std::uint32_t* second, std::uint32_t n,
                                  DominanceScratch& scratch, std::vector<std::uint32_t>* chain, std::uint32_t* ends) {
    TwoOrders two(first, second, n, scratch);
    std::uint32_t* level = chain != nullptr || ends != nullptr ? two.words + n : nullptr;
    const std::uint32_t length = longest_increasing_run(two.seq, n, two.words, level);
    if (ends != nullptr) {
        for (std::uint32_t p = 0; p < n; ++p) ends[two.rows_by_p[p]] = level[p];
    }
    if (chain != nullptr) {
        const std::uint32_t* seq = two.seq;
        write_chain(level, length, two.rows_by_p, [seq](std::uint32_t q, std::uint32_t p) { return seq[q] < seq[p]; },
                    *chain);
    }
    return length;
}

bool two_orders_rise(const std::uint32_t* first, const std::uint32_t* second, std::uint32_t n, const std::uint32_t* test,
                     DominanceScratch& scratch) {
    TwoOrders two(first, second, n, scratch);
    std::uint32_t* offer = two.words;
    for (std::uint32_t p = 0; p < n; ++p) offer[p] = test[two.rows_by_p[p]] + 1;
    bool rises = true;
    // Test values are distinct, so a larger one received means a pair that falls.
    sweep_two_orders(two.seq, offer, n, offer + n,
                     [offer, &rises](std::uint32_t p, std::uint32_t got) { return rises = got < offer[p]; });
    return rises;
}

void max_over_two_orders(const std::uint32_t* first, const std::uint32_t* second, std::uint32_t n,
                         const std::uint32_t* value, const std::uint8_t* source, std::uint32_t* out,
                         DominanceScratch& scratch) {
    TwoOrders two(first, second, n, scratch);
    std::uint32_t* offer = two.words;
    const std::uint32_t* rows_by_p = two.rows_by_p;
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t row = rows_by_p[p];
        offer[p] = source[row] != 0 ? value[row] + 1 : 0;
        out[row] = UINT32_MAX;
    }
    sweep_two_orders(two.seq, offer, n, offer + n, [out, rows_by_p](std::uint32_t p, std::uint32_t got) {
        out[rows_by_p[p]] = got - 1;
        return true;
    });
}

}  // namespace vgn::dominance_detail
