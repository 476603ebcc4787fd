// The patterns a search found, as Python values: result objects, or flat arrays.
#pragma once

#include <cstdint>
#include <vector>

#include "binding/framework/ref.hpp"
#include "core/types/error.hpp"
#include "core/types/found_patterns.hpp"

namespace vgn::py {

// A list of GradualPatternResult, one per pattern, in order.
Result<Ref> result_objects(const FoundPatterns& found);

// (codes, offsets, supports, counts): array.array('I'), ('Q') of size() + 1 entries, ('Q'),
// and the counts as array.array('Q'), or None without them. Each part of `found` (and
// the counts) is released as soon as its array holds it, so that no part is held twice
// beyond the one being copied.
Result<Ref> found_arrays(FoundPatterns&& found, std::vector<std::uint64_t>* counts);

}  // namespace vgn::py
