// Counters of a running search, bumped by every worker and read by the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace vgn {

struct SearchProgress {
    std::atomic<std::uint64_t> candidates{0};  // support sets measured
    std::atomic<std::uint64_t> patterns{0};    // distinct closed patterns recorded
    // Set before the search: recording one pattern more than this stops it with a
    // PatternLimit error, before the pattern is kept.
    std::uint64_t max_patterns = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace vgn
