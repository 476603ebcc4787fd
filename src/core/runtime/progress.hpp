// Counters of a running search, bumped by every worker and read by the calling thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace vgn {

struct SearchProgress {
    std::atomic<std::uint64_t> candidates{0};  // support sets measured
    std::atomic<std::uint64_t> patterns{0};    // closed patterns recorded (a parallel run may
                                               // count a pattern that the merge later drops)
};

}  // namespace vgn
