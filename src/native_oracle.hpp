// Support oracle: support test of one candidate.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "native_conversion.hpp"
#include "native_error.hpp"
#include "native_matrix.hpp"

namespace vgn {

using Pattern = std::vector<std::uint64_t>;             // ascending, distinct item codes
using SupportSet = std::unordered_set<std::uint64_t>;   // positions of virtual transactions

struct OracleAnswer {
    std::uint64_t support = 0;
    SupportSet support_set;
};

// Intersection of two sets: the smaller is scanned, each member looked up in the other.
SupportSet intersect_sets(const SupportSet& left, const SupportSet& right);

// Node numbering of the transactions touched by the support set (source then target of
// each pair, in the set's order) and the matrix with cell (node(target), node(source)) true.
Result<BoolMatrix> support_matrix(const SupportSet& support_set, const MiningContext& context);

// Nothing (dropped) or (support, candidate support set). A cycle while measuring counts as
// support 0 and is never raised; the only error returned is MemoryError (or the matrix's
// own size error).
Result<std::optional<OracleAnswer>> support_oracle(const Pattern& pattern, std::uint64_t item,
                                                   const SupportSet& current_support_set,
                                                   const MiningContext& context);

}  // namespace vgn
