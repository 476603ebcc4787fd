// The relation engine's measures of given patterns: every item keeps its bit relation.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/engines/pattern_relation.hpp"
#include "core/index/conversion.hpp"
#include "core/types/error.hpp"

namespace vgn {

// A pattern's pairs are the bits set in all of its items' relations: counted word by word
// without storing their intersection, and intersected into one relation for its chains.
class RelationMeasures {
public:
    Result<std::uint64_t> concordant_pairs(const ItemIndex& index, std::span<const std::uint64_t> pattern);
    Result<std::uint64_t> support(const ItemIndex& index, std::span<const std::uint64_t> pattern);
    Result<std::vector<std::uint32_t>> longest_chain(const ItemIndex& index, std::span<const std::uint64_t> pattern);

private:
    std::vector<const std::uint64_t*> relations_;
    PatternRelation relation_;
};

}  // namespace vgn
