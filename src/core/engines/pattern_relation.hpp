// A pattern's pairs as the bits of one relation, built from the relations an index keeps:
// what both engines measure a pattern on when its index keeps a relation for one of its items.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/index/conversion.hpp"
#include "core/kernels/relation.hpp"
#include "core/types/error.hpp"

namespace vgn {

// One per thread; the relation and the chain scratch are allocated on the first pattern.
// Each measure builds the pattern's relation first: the AND of the relations its items
// keep (one at least), restricted to the pairs that rise in the ranks of its other items
// (which the index must then hold). MemoryError when the relation cannot be had.
class PatternRelation {
public:
    // The number of the pattern's pairs.
    Result<std::uint64_t> concordant_pairs(const ItemIndex& index, std::span<const std::uint64_t> pattern);
    // The rows of their longest chain: 1 without a pair, 0 for a cycle.
    Result<std::uint64_t> support(const ItemIndex& index, std::span<const std::uint64_t> pattern);
    // One longest chain's rows: row 0 alone without a pair, empty for a cycle.
    Result<std::vector<std::uint32_t>> longest_chain(const ItemIndex& index, std::span<const std::uint64_t> pattern);

private:
    // False when no pair is left.
    Result<bool> build(const ItemIndex& index, std::span<const std::uint64_t> pattern);

    SupportRelation relation_;
    ChainScratch chain_;
    bool allocated_ = false;
};

// Whether an item of `code`'s column has a missing value.
inline bool column_has_nan(const ItemIndex& index, std::uint64_t code) {
    return index.attribute_has_nan[code / 2] != 0;
}

}  // namespace vgn
