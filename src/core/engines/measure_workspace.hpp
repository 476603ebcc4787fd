// What an engine provides to the measures of given patterns (measures/pattern_measures.cpp).
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <vector>

#include "core/index/conversion.hpp"
#include "core/types/error.hpp"

namespace vgn {

// One thread's working memory for measuring patterns over the item index its engine
// built, reused from pattern to pattern. A pattern is a list of distinct item codes, each
// below 2 * index.num_attributes (the measures check them first); its pairs are the
// ordered pairs of distinct rows along which every one of its items holds.
//   concordant_pairs(index, pattern)  the number of its pairs
//   support(index, pattern)           the rows of its longest chain (at least 1), or 0
//                                     when its pairs make a cycle (only through NaN read
//                                     in table order)
//   longest_chain(index, pattern)     the rows of one longest chain, in chain order; its
//                                     length is the support (empty when that is 0)
// Each returns MemoryError when its scratch cannot be had.
template <class W>
concept MeasureWorkspace = std::default_initializable<W> &&
    requires(W workspace, const ItemIndex& index, std::span<const std::uint64_t> pattern) {
        { workspace.concordant_pairs(index, pattern) } -> std::same_as<Result<std::uint64_t>>;
        { workspace.support(index, pattern) } -> std::same_as<Result<std::uint64_t>>;
        { workspace.longest_chain(index, pattern) } -> std::same_as<Result<std::vector<std::uint32_t>>>;
    };

}  // namespace vgn
