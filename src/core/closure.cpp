/*
 * Grows a candidate to its closure in one ascending scan of the item codes, keeping non-members
 * whose relation contains the support and noting additions below the given item.
 */
#include "closure.hpp"

#include <algorithm>

namespace vgn {

bool close_pattern(const Pattern& candidate, std::uint64_t item, const SupportRelation& support,
                   const MiningContext& context, Pattern& closed, bool stop_early) {
    closed.assign(candidate.begin(), candidate.end());
    bool has_increase = false;
    bool added_below = false;
    std::size_t next_member = 0;  // candidate is ascending, and so is the scan
    const std::uint64_t num_codes = 2 * context.num_attributes;
    for (std::uint64_t j = 0; j < num_codes; ++j) {
        if (next_member < candidate.size() && candidate[next_member] == j) {
            ++next_member;
            if ((j & 1U) == 0) has_increase = true;
            continue;
        }
        // With candidate {2}, code 1 is passed over unless 0 was added, while 3 and 5 are tested.
        if ((j & 1U) != 0 && !has_increase) continue;
        if (is_subrelation(support, context.item_index.relation(j))) {
            closed.push_back(j);
            has_increase = true;
            if (j < item) {
                added_below = true;
                if (stop_early) return true;
            }
        }
    }
    // Added codes sit behind the candidate's own, so {0, 4} gaining 2 reads {0, 4, 2} until
    // sorted.
    std::sort(closed.begin(), closed.end());
    return added_below;
}

}  // namespace vgn
