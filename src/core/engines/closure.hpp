// Closure operator: adds to a candidate every item that holds on all of its support.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/engines/mining_types.hpp"

namespace vgn {

// closed = candidate plus every item j for which holds(j) (j's relation contains the whole
// support relation: each ordered pair being one virtual transaction, that is the case
// exactly when j's pairs over the support equal the support), sorted ascending. Decrease
// items are only tried once an Increase item of the candidate was passed or an item was
// added. Returns whether an added item is below `item`; with stop_early that answer comes
// as soon as such an item is added, and `closed` is then incomplete. Allocates nothing
// when closed has room for num_codes codes.
template <class Holds>
bool close_pattern(const Pattern& candidate, std::uint64_t item, std::uint64_t num_codes, Holds&& holds,
                   Pattern& closed, bool stop_early) {
    closed.assign(candidate.begin(), candidate.end());
    bool has_increase = false;
    bool added_below = false;
    std::size_t next_member = 0;  // candidate is ascending, and so is the scan
    for (std::uint64_t j = 0; j < num_codes; ++j) {
        if (next_member < candidate.size() && candidate[next_member] == j) {
            ++next_member;
            if ((j & 1U) == 0) has_increase = true;
            continue;
        }
        if ((j & 1U) != 0 && !has_increase) continue;
        if (holds(j)) {
            closed.push_back(j);
            has_increase = true;
            if (j < item) {
                added_below = true;
                if (stop_early) return true;
            }
        }
    }
    std::sort(closed.begin(), closed.end());
    return added_below;
}

}  // namespace vgn
