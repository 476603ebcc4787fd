// Pairs, supports and chains of given patterns over an index of ranks.
#include "core/engines/orders/order_measures.hpp"

#include <algorithm>

namespace vgn {
namespace {

bool on_relations(const ItemIndex& index, std::span<const std::uint64_t> pattern) {
    return std::any_of(pattern.begin(), pattern.end(), [&](std::uint64_t code) { return index.has_relation(code); });
}

}  // namespace

void OrderMeasures::prepare_ranks(const ItemIndex& index, std::span<const std::uint64_t> pattern) {
    dims_.clear();
    index.rank_dimensions(pattern, dims_);
    // Read strictly, a row takes part only when it is valued in every column: every row
    // does when no column of the pattern has NaN.
    const bool all_ranked =
        std::none_of(pattern.begin(), pattern.end(), [&](std::uint64_t code) { return column_has_nan(index, code); });
    ranks_.prepare(dims_, static_cast<std::uint32_t>(index.num_rows), index.strict, all_ranked);
}

Result<std::uint64_t> OrderMeasures::concordant_pairs(const ItemIndex& index, std::span<const std::uint64_t> pattern) {
    if (on_relations(index, pattern)) return relation_.concordant_pairs(index, pattern);
    prepare_ranks(index, pattern);
    return ranks_.pairs();
}

Result<std::uint64_t> OrderMeasures::support(const ItemIndex& index, std::span<const std::uint64_t> pattern) {
    if (on_relations(index, pattern)) return relation_.support(index, pattern);
    prepare_ranks(index, pattern);
    return ranks_.support();
}

Result<std::vector<std::uint32_t>> OrderMeasures::longest_chain(const ItemIndex& index,
                                                                std::span<const std::uint64_t> pattern) {
    if (on_relations(index, pattern)) return relation_.longest_chain(index, pattern);
    prepare_ranks(index, pattern);
    return ranks_.longest_chain();
}

}  // namespace vgn
