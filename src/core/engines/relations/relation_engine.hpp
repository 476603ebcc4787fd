// The relation engine's working memory for one thread: a support relation per level.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/kernels/relation.hpp"
#include "core/engines/mining_types.hpp"

namespace vgn {

// Level L holds the support relation of the pattern at depth L of the search stack; level
// 0 is the root (no relation for the empty pattern, which holds on every pair).
class RelationWorkspace {
public:
    Status prepare(const MiningContext& context);
    // What a thread's workspace is expected to hold: a support relation per search level,
    // a few levels deep on most branches (UINT64_MAX when that overflows).
    static std::uint64_t bytes(const MiningContext& context);
    Status ensure_level(std::uint64_t level);

    // Level 0 := the support of `root` (null: the empty pattern).
    Status load_root(const Node* root, const MiningContext& context);

    // The support of pattern + item, where pattern is the one at `level` and `generators`
    // its generators; nothing when the candidate is dropped. Its support relation goes
    // to level + 1.
    std::optional<std::uint64_t> measure(std::uint64_t level, const Pattern& pattern, const Pattern& generators,
                                         std::uint64_t item, const MiningContext& context);

    // The closure of the candidate just measured at `level` (see close_pattern).
    bool close(std::uint64_t level, const Pattern& candidate, std::uint64_t item, const MiningContext& context,
               Pattern& closed, bool stop_early);

private:
    const SupportRelation* relation_at(std::uint64_t level) const {
        return level == 0 && empty_root_ ? nullptr : supports_[level].get();
    }

    std::uint64_t rows_ = 0;
    bool empty_root_ = true;
    std::vector<std::unique_ptr<SupportRelation>> supports_;
    // Per level, the rows' chain lengths in its support relation when they are known (the
    // relation was measured as a chain): bounds for the lengths of the candidates below.
    std::vector<std::vector<std::uint32_t>> lengths_;
    std::vector<std::uint8_t> lengths_known_;
    ChainScratch scratch_;
};

}  // namespace vgn
