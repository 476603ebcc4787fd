// The order engine's measures of given patterns: on ranks, or on the relations of the
// columns with NaN read in table order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/engines/pattern_relation.hpp"
#include "core/index/conversion.hpp"
#include "core/kernels/rank_dominance.hpp"
#include "core/types/error.hpp"

namespace vgn {

// A pattern whose items all keep ranks only is measured in the dominance order of their
// ranks (read strictly, among the rows valued in all of its columns). One with an item
// that keeps its relation (a column with NaN read in table order) is measured on the AND
// of those relations, cut to the pairs rising in the other items' ranks.
class OrderMeasures {
public:
    Result<std::uint64_t> concordant_pairs(const ItemIndex& index, std::span<const std::uint64_t> pattern);
    Result<std::uint64_t> support(const ItemIndex& index, std::span<const std::uint64_t> pattern);
    Result<std::vector<std::uint32_t>> longest_chain(const ItemIndex& index, std::span<const std::uint64_t> pattern);

private:
    // Takes the pattern's ranks into ranks_.
    void prepare_ranks(const ItemIndex& index, std::span<const std::uint64_t> pattern);

    std::vector<const std::uint32_t*> dims_;
    RankDominance ranks_;
    PatternRelation relation_;
};

}  // namespace vgn
