// Enumeration of closed frequent gradual patterns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "native_conversion.hpp"
#include "native_datatypes.hpp"
#include "native_error.hpp"
#include "native_oracle.hpp"

namespace vgn {

struct PatternHash {
    std::size_t operator()(const Pattern& pattern) const noexcept;
};
using PatternSet = std::unordered_set<Pattern, PatternHash>;

// The recursive search, run with an explicit stack of frames (same depth-first
// pre-order of results and same trace lines as the recursion). Calls
// context.check_interrupt (when not empty) once per candidate tested and stops with its
// error when it fails. Other errors: MemoryError only.
Status mine_recursive(Pattern current_pattern, SupportSet current_support_set,
                      const MiningContext& context, PatternSet& seen_patterns,
                      std::vector<GradualPatternResult>& results, std::uint64_t depth);

// "[0, 3]", "[]"
std::string pattern_text(const Pattern& pattern);

}  // namespace vgn
