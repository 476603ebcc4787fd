// Closure operator: adds to a candidate every item that holds on all of its support.
#pragma once

#include <cstdint>

#include "conversion.hpp"
#include "oracle.hpp"
#include "relation.hpp"

namespace vgn {

// closed = candidate plus every item j whose relation contains the whole support
// relation (each ordered pair being one virtual transaction, that is the case exactly when
// j's pairs over the support equal the support), sorted ascending. Decrease items are only
// tried once an Increase item of the candidate was passed or an item was added.
// Returns whether an added item is below `item`; with stop_early that answer comes as soon
// as such an item is added, and `closed` is then incomplete. Allocates nothing when
// closed has room for 2 * num_attributes codes.
bool close_pattern(const Pattern& candidate, std::uint64_t item, const SupportRelation& support,
                   const MiningContext& context, Pattern& closed, bool stop_early);

}  // namespace vgn
