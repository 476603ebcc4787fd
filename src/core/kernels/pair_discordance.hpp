// Per-row counts of the pairs on which two rank orders of the same rows disagree: for each
// query row, the point rows above it in one order and below it in the other.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace vgn {

// Two ranks per row; tied rows share a rank. Every rank of the rows given is below its levels.
struct RankPair {
    const std::uint32_t* x;
    std::uint32_t x_levels;
    const std::uint32_t* y;
    std::uint32_t y_levels;
};

// For every row q of `queries`, adds to counts[q] the rows p of `points` with
// (x[p] < x[q] and y[p] > y[q]) or (x[p] > x[q] and y[p] < y[q]): a tie in either order
// is no disagreement, so a row never counts against itself. Two Fenwick sweeps over the
// rows grouped by x, in O((P + Q) log y_levels + x_levels) time. `stopped` is asked now
// and then (it may be empty); false when it said stop, the counts then being partial.
// Throws std::bad_alloc.
bool add_discordant_rows(const RankPair& ranks, std::span<const std::uint32_t> points,
                         std::span<const std::uint32_t> queries, std::uint64_t* counts,
                         const std::function<bool()>& stopped);

}  // namespace vgn
