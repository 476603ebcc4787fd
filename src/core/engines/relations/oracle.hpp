// Support oracle of the relation engine: the support of one candidate from bit relations.
#pragma once

#include <cstdint>
#include <optional>

#include "core/kernels/relation.hpp"
#include "core/engines/mining_types.hpp"

namespace vgn {

// Nothing (dropped) or the candidate's support, with its support relation (current AND
// the item's relation) left in `candidate`. current == nullptr stands for every pair (the
// empty pattern). Dropped: the support relation is empty; the support is below the
// threshold. A cycle (only possible through NaN values read in table order) counts as support 0. Allocates
// nothing.
// `bounds` (may be null): the rows' chain lengths in `current` when it is transitive
// (longest_chain_transitive).
std::optional<std::uint64_t> support_oracle(const Pattern& pattern, std::uint64_t item,
                                            const SupportRelation* current, SupportRelation& candidate,
                                            ChainScratch& scratch, const MiningContext& context,
                                            const std::uint32_t* bounds = nullptr);

// Whether the support relation of pattern + item is transitive, so that its support is
// measured as a chain and scratch.lengths then holds the rows' chain lengths.
bool measured_as_chain(const Pattern& pattern, std::uint64_t item, const ItemIndex& index);

// Longest chain of a non-empty support relation made from the items of `pattern` and
// `item`; 0 for a cycle. `bounds` as for support_oracle, read only on chains.
std::uint64_t relation_support(const Pattern& pattern, std::uint64_t item, const SupportRelation& support,
                               ChainScratch& scratch, const MiningContext& context,
                               const std::uint32_t* bounds = nullptr);

}  // namespace vgn
