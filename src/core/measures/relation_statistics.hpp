// How each item of a pattern relates to the rest of it, read strictly: its signed score
// against the other items and the pair counts that the score's permutation variance needs.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/measures/pattern_measures.hpp"
#include "core/types/error.hpp"

namespace vgn {

// For item i of a pattern P, R being P without it, over ordered pairs of distinct rows
// (a pair holds an item when both rows have a value in its column and the value moves the
// item's way; it holds a set of items when it holds each one):
struct ItemRelation {
    // 2 * (pairs holding P - pairs holding P with item i turned the other way).
    std::int64_t gamma = 0;
    // 2 * the pairs holding R.
    std::uint64_t a1 = 0;
    // The sum over rows of (pairs holding R from the row - pairs holding R to it)^2.
    double a2 = 0;
    // The pairs whose values differ in item i's column.
    std::uint64_t b1 = 0;
    // The sum over the rows valued in item i's column of (rows above - rows below it)^2.
    double b2 = 0;
    // The pairs holding R one way or the other whose rows both have a value in i's column.
    std::uint64_t a1c = 0;
    // The pairs whose values differ in i's column and whose rows have a value in all of R's.
    std::uint64_t b1c = 0;
};

// One ItemRelation per item of each pattern, in the pattern's order. ValueError when the
// table is read in table order, for the faults check_patterns finds, and for a pattern of
// fewer than 2 items or with two items of one column. Runs on the pool over (pattern,
// item) tasks, `poll` as for the other measures.
Result<std::vector<std::vector<ItemRelation>>> relation_statistics(const MeasureTable& table,
                                                                   const std::vector<ItemList>& patterns,
                                                                   const std::function<Status()>& poll);

// The largest table shuffled_gammas takes: it keeps a byte for every pair of rows.
inline constexpr std::uint64_t kShuffledGammaRows = 2000;

// `shuffles` values of ItemRelation::gamma for item `item` (a position in the pattern):
// number b with the values of the item's column, and their absence, moved between rows by
// shuffle_permutation(seed, b, column) (row r takes those of row perm[r]); the other
// columns stay. The checks of relation_statistics, and ValueError for an item past the
// pattern's end, for shuffles == 0 and for a table of more than kShuffledGammaRows rows.
// Runs on the pool over the shuffles.
Result<std::vector<std::int64_t>> shuffled_gammas(const MeasureTable& table, const ItemList& pattern,
                                                  std::uint64_t item, std::uint64_t shuffles, std::uint64_t seed,
                                                  const std::function<Status()>& poll);

}  // namespace vgn
