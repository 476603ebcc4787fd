#include "core/engines/relations/oracle.hpp"

#include <algorithm>

namespace vgn {

bool measured_as_chain(const Pattern& pattern, std::uint64_t item, const ItemIndex& index) {
    if (index.strict) return true;
    if (index.attribute_has_nan[item / 2] != 0) return false;
    return std::none_of(pattern.begin(), pattern.end(),
                        [&](std::uint64_t code) { return index.attribute_has_nan[code / 2] != 0; });
}

std::uint64_t relation_support(const Pattern& pattern, std::uint64_t item, const SupportRelation& support,
                               ChainScratch& scratch, const MiningContext& context, const std::uint32_t* bounds) {
    const ItemIndex& index = context.item_index;
    if (!measured_as_chain(pattern, item, index)) return longest_path_or_zero(support, scratch);
    // Without NaN every item relation is a strict total order (read strictly, a strict
    // partial order), so their intersection is transitive, and the order of `item` (which
    // contains it) is a topological order: successors lie above a row in (value, row)
    // order for an increase, below for a decrease; NaN rows, last, hold no pair of it.
    const bool increase = (item & 1U) == 0;
    return longest_chain_transitive(support, index.order_of_attribute(item / 2), increase, scratch,
                                    context.threshold, bounds);
}

std::optional<std::uint64_t> support_oracle(const Pattern& pattern, std::uint64_t item,
                                            const SupportRelation* current, SupportRelation& candidate,
                                            ChainScratch& scratch, const MiningContext& context,
                                            const std::uint32_t* bounds) {
    if (!intersect_relations(current, context.item_index.relation(item), candidate)) return std::nullopt;
    // A chain visits at most one row without a successor, so this bound drops most weak
    // candidates before their chain is measured.
    if (candidate.rows_with_bits + 1 < context.threshold) return std::nullopt;
    const std::uint64_t support = relation_support(pattern, item, candidate, scratch, context, bounds);
    if (support >= context.threshold) return support;
    return std::nullopt;
}

}  // namespace vgn
