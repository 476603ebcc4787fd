// For each row of a table, how many of its pairs with the other rows go against a pattern:
// the rows that break a relation most.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/measures/pattern_measures.hpp"
#include "core/types/column_table.hpp"
#include "core/types/error.hpp"

namespace vgn {

// Per row, over the other rows: the pairs the pattern can be read on, and those of them
// that go against it.
struct RowDiscordance {
    std::vector<std::uint64_t> against;
    std::vector<std::uint64_t> comparable;
};

// For every row r and every other row s, the pair {r, s}:
// - read strictly, is comparable when every column of the pattern holds two different
//   values in r and s (a tie or a NaN makes it incomparable); it agrees when every item
//   holds from r to s (A+ when A rises, A- when it falls) or every item from s to r, and
//   goes against the pattern otherwise;
// - read in table order, is always comparable: from the earlier row to the later one each
//   column rises (item 2k) or falls (2k + 1), a tie or a NaN rising, and the pair agrees
//   when the pattern's items all hold that way round or all the other.
// One or two items take O(n log n) time and linear memory; more compare every pair on the
// pool in O(n² k). `poll` runs on the calling thread about every 50 ms (it may be empty);
// its error stops the work and is returned. ValueError for the faults check_pattern_codes
// names or a table of 2^32 rows or more; MemoryError.
Result<RowDiscordance> row_discordance(const ColumnTable& columns, bool strict, const ItemList& pattern,
                                       const std::function<Status()>& poll);

}  // namespace vgn
