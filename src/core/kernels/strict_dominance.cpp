// Strict dominance over shared ranks: ties broken into permutations, then the usual sweeps.
#include "core/kernels/strict_dominance.hpp"

#include <algorithm>
#include <numeric>

#include "core/types/assert.hpp"

namespace vgn {

std::uint64_t strict_dominance_bytes(std::uint64_t n, std::size_t k, std::uint64_t rank_limit) {
    const std::uint64_t orders = std::max<std::uint64_t>(k, 2);
    // row_at_, spare_, test_place_, maxima_, local_chain_; places_ (one list per order);
    // buckets_; offers_.
    const std::uint64_t words = 5 * n + orders * n + rank_limit + 1;
    return words * sizeof(std::uint32_t) + n + 2 * (orders + 1) * sizeof(void*) +
           dominance_scratch_bytes(n, static_cast<std::size_t>(orders));
}

// Stable counting sort of the rows `from` (count_ of them) by rank, into `to`.
void StrictDominance::sort_rows_by(const std::uint32_t* rank, bool descending, const std::uint32_t* from,
                                   std::uint32_t* to) {
    std::fill(buckets_.begin(), buckets_.end(), 0);
    const std::uint32_t top = rank_limit_ - 1;
    auto key = [&](std::uint32_t row) { return descending ? top - rank[row] : rank[row]; };
    for (std::uint32_t i = 0; i < count_; ++i) ++buckets_[key(from[i]) + 1];
    std::partial_sum(buckets_.begin(), buckets_.end(), buckets_.begin());
    for (std::uint32_t i = 0; i < count_; ++i) to[buckets_[key(from[i])]++] = from[i];
}

// place[p] = the place of position p by (rank ascending, position descending).
void StrictDominance::place_by(const std::uint32_t* rank, std::uint32_t* place) {
    std::fill(buckets_.begin(), buckets_.end(), 0);
    for (std::uint32_t p = 0; p < count_; ++p) ++buckets_[rank[row_at_[p]] + 1];
    std::partial_sum(buckets_.begin(), buckets_.end(), buckets_.begin());
    for (std::uint32_t p = count_; p-- > 0;) place[p] = buckets_[rank[row_at_[p]]]++;
}

void StrictDominance::prepare(std::span<const std::uint32_t* const> ranks, const std::uint32_t* rows,
                              std::uint32_t count, std::uint32_t rank_limit) {
    VGN_ASSERT(!ranks.empty(), "strict dominance needs k >= 1 orders");
    VGN_ASSERT(rows == nullptr || preconditions::is_ascending(std::span(rows, count)), "the rows taken are ascending");
    VGN_ASSERT(std::all_of(ranks.begin(), ranks.end(),
                           [&](const std::uint32_t* rank) {
                               for (std::uint32_t i = 0; i < count; ++i) {
                                   if (rank[rows == nullptr ? i : rows[i]] >= rank_limit) return false;
                               }
                               return true;
                           }),
               "every rank of the rows taken is below rank_limit");
    count_ = 0;
    orders_.clear();
    for (const std::uint32_t* order : ranks) {
        if (std::find(orders_.begin(), orders_.end(), order) == orders_.end()) orders_.push_back(order);
    }
    if (orders_.size() == 1) orders_.push_back(orders_.front());
    const std::size_t k = orders_.size();
    row_at_.resize(count);
    spare_.resize(count);
    places_.resize(k * static_cast<std::size_t>(count));
    buckets_.resize(static_cast<std::size_t>(rank_limit) + 1);
    count_ = count;
    rank_limit_ = std::max<std::uint32_t>(rank_limit, 1);
    if (count == 0) return;

    if (rows != nullptr) {
        std::copy(rows, rows + count, spare_.begin());
    } else {
        std::iota(spare_.begin(), spare_.end(), 0U);
    }
    sort_rows_by(orders_[1], true, spare_.data(), row_at_.data());
    std::copy(row_at_.begin(), row_at_.end(), spare_.begin());
    sort_rows_by(orders_[0], false, spare_.data(), row_at_.data());

    // The positions are the first permutation; the other orders place them.
    std::iota(places_.begin(), places_.begin() + count, 0U);
    dims_.assign(1, places_.data());
    for (std::size_t d = 1; d < k; ++d) {
        std::uint32_t* place = places_.data() + d * count;
        place_by(orders_[d], place);
        dims_.push_back(place);
    }
}

std::uint32_t StrictDominance::longest_chain(std::vector<std::uint32_t>* chain, std::uint32_t needed) {
    if (count_ == 0) {
        if (chain != nullptr) chain->clear();
        return 0;
    }
    const std::uint32_t length =
        longest_dominance_chain(dims_, count_, sweeps_, chain != nullptr ? &local_chain_ : nullptr, needed);
    if (chain != nullptr) {
        chain->resize(local_chain_.size());
        for (std::size_t i = 0; i < local_chain_.size(); ++i) (*chain)[i] = row_at_[local_chain_[i]];
    }
    return length;
}

std::uint64_t StrictDominance::dominated_pairs(std::uint32_t pairwise_rows) {
    if (count_ < 2) return 0;
    return count_dominated_pairs(dims_, count_, sweeps_, pairwise_rows);
}

bool StrictDominance::pairs_rise(const std::uint32_t* test) {
    if (count_ < 2) return true;
    bool all_valued = true;
    for (std::uint32_t p = 0; p < count_ && all_valued; ++p) all_valued = test[row_at_[p]] != kNoRank;
    test_place_.resize(count_);
    if (all_valued) {
        // As a permutation broken like the later orders, a tie inside a pair reads as a fall.
        place_by(test, test_place_.data());
        return dominated_pairs_rise(dims_, count_, test_place_.data(), sweeps_);
    }
    // A row without a value fails any pair it is in: it offers a value above every rank,
    // and any row below it makes it fail.
    offers_.assign(count_, 1);
    maxima_.resize(count_);
    for (std::uint32_t p = 0; p < count_; ++p) {
        const std::uint32_t value = test[row_at_[p]];
        test_place_[p] = value == kNoRank ? rank_limit_ : value;
    }
    max_over_dominated(dims_, count_, test_place_.data(), offers_.data(), maxima_.data(), sweeps_);
    for (std::uint32_t p = 0; p < count_; ++p) {
        if (maxima_[p] == UINT32_MAX) continue;
        const std::uint32_t value = test[row_at_[p]];
        if (value == kNoRank || maxima_[p] >= value) return false;
    }
    return true;
}

}  // namespace vgn
