#include "core/engines/relations/oracle.hpp"

#include <algorithm>

namespace vgn {

std::uint64_t relation_support(const Pattern& pattern, std::uint64_t item, const SupportRelation& support,
                               ChainScratch& scratch, const MiningContext& context) {
    const ItemIndex& index = context.item_index;
    bool transitive = index.strict || index.attribute_has_nan[item / 2] == 0;
    for (std::uint64_t code : pattern) {
        if (!index.strict && index.attribute_has_nan[code / 2] != 0) transitive = false;
    }
    if (!transitive) return longest_path_or_zero(support, scratch);
    // Without NaN every item relation is a strict total order (read strictly, a strict
    // partial order), so their intersection is transitive, and the order of `item` (which
    // contains it) is a topological order: successors lie above a row in (value, row)
    // order for an increase, below for a decrease; NaN rows, last, hold no pair of it.
    const bool increase = (item & 1U) == 0;
    return longest_chain_transitive(support, index.order_of_attribute(item / 2), increase, scratch,
                                    context.threshold);
}

std::optional<std::uint64_t> support_oracle(const Pattern& pattern, std::uint64_t item,
                                            const SupportRelation* current, SupportRelation& candidate,
                                            ChainScratch& scratch, const MiningContext& context) {
    if (!intersect_relations(current, context.item_index.relation(item), candidate)) return std::nullopt;
    // A chain visits at most one row without a successor, so this bound drops most weak
    // candidates before their chain is measured.
    if (candidate.rows_with_bits + 1 < context.threshold) return std::nullopt;
    const std::uint64_t support = relation_support(pattern, item, candidate, scratch, context);
    if (support >= context.threshold) return support;
    return std::nullopt;
}

}  // namespace vgn
