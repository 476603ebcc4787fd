// Enumeration of closed frequent gradual patterns, sequential and on the worker pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "conversion.hpp"
#include "datatypes.hpp"
#include "error.hpp"
#include "oracle.hpp"
#include "relation.hpp"

namespace vgn {

struct PatternHash {
    std::size_t operator()(const Pattern& pattern) const noexcept;
};
using PatternSet = std::unordered_set<Pattern, PatternHash>;

// The depth-first search below current_pattern (support relation current_support, null
// for every pair), run with an explicit stack: results in pre-order, every closed pattern
// once, trace lines when the context is verbose. Calls context.check_interrupt about every
// 50 ms and stops with its error when it fails. Other errors: MemoryError only.
Status mine_recursive(const Pattern& current_pattern, const SupportRelation* current_support,
                      const MiningContext& context, PatternSet& seen_patterns,
                      std::vector<GradualPatternResult>& results, std::uint64_t depth);

// Every closed frequent pattern from the empty one, in the order of mine_recursive. A
// quiet run with more than one pool thread explores branches on the pool: the subtree
// below a closed pattern depends on that pattern alone, so merging the branches' pre-order
// lists in order and dropping the patterns met before gives the sequential list.
Result<std::vector<GradualPatternResult>> mine_closed_patterns(const MiningContext& context);

// "[0, 3]", "[]"
std::string pattern_text(const Pattern& pattern);

}  // namespace vgn
