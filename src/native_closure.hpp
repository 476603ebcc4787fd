// Closure operator: adds to a candidate every item that holds on all of its support.
#pragma once

#include "native_conversion.hpp"
#include "native_error.hpp"
#include "native_oracle.hpp"

namespace vgn {

// P plus every item whose matrix over the same support set equals M(P), sorted ascending.
// Decrease items are only tried once an Increase item of P was passed or an item was added.
// The only error returned is MemoryError (or the matrix's own size error).
Result<Pattern> close_pattern(const Pattern& pattern, const SupportSet& support_set,
                              const MiningContext& context);

}  // namespace vgn
