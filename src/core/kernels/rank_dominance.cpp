// Pairs and chains of rank orders, on the sweeps of permutations or of shared ranks.
#include "core/kernels/rank_dominance.hpp"

#include <algorithm>

#include "core/kernels/dominance_count.hpp"
#include "core/types/assert.hpp"

namespace vgn {

// In table order only the view of the ranks is stored, and pairs(), support() and longest_chain()
// sweep it when asked. Read strictly, the rows that take part are settled here and handed to
// strict_dominance_.
void RankDominance::prepare(std::span<const std::uint32_t* const> dims, std::uint32_t n, bool strict, bool all_ranked) {
    VGN_ASSERT(!dims.empty(), "rank dominance needs k >= 1 orders");
    dims_ = dims;
    n_ = n;
    strict_ = strict;
    if (!strict) return;
    if (all_ranked) {
        strict_dominance_.prepare(dims, nullptr, n, n);
        return;
    }
    // The list is a member because its data pointer is handed on below, so it has to outlive this
    // call. With two orders, a row ranked 4 in one and kNoRank in the other is left out.
    rows_.clear();
    for (std::uint32_t r = 0; r < n; ++r) {
        bool ranked = true;
        for (const std::uint32_t* rank : dims) ranked = ranked && rank[r] != kNoRank;
        if (ranked) rows_.push_back(r);
    }
    strict_dominance_.prepare(dims, rows_.data(), static_cast<std::uint32_t>(rows_.size()), n);
}

std::uint64_t RankDominance::pairs() {
    if (!strict_) return count_dominated_pairs(dims_, n_, dominance_);
    return strict_dominance_.dominated_pairs();
}

std::uint64_t RankDominance::support() {
    if (!strict_) return longest_dominance_chain(dims_, n_, dominance_, nullptr);
    return std::max<std::uint64_t>(strict_dominance_.longest_chain(nullptr), 1);
}

std::vector<std::uint32_t> RankDominance::longest_chain() {
    std::vector<std::uint32_t> chain;
    if (!strict_) {
        (void)longest_dominance_chain(dims_, n_, dominance_, &chain);
        return chain;
    }
    (void)strict_dominance_.longest_chain(&chain);
    // Without a ranked row the chain comes back empty; row 0 keeps its length equal to the 1 that
    // support() reports.
    if (chain.empty()) chain.push_back(0);
    return chain;
}

}  // namespace vgn
