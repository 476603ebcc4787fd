// Measures of given patterns over one table: the pairs of rows they hold on, their supports,
// and their supports when the table's columns are shuffled against the first one.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/types/engine.hpp"
#include "core/index/conversion.hpp"
#include "core/types/error.hpp"
#include "core/types/found_patterns.hpp"

namespace vgn {

// Item codes in the caller's order (the first one matters to null_supports), distinct,
// each below 2 * num_attributes.
using ItemList = std::vector<std::uint64_t>;

// Per column, each row's rank among the column's distinct values (ties share it; NaN rows
// hold ItemIndex::kNoRank), and the number of distinct values: what a shuffle moves
// between rows.
struct DenseRanks {
    std::vector<std::uint32_t> ranks;
    std::vector<std::uint32_t> distinct_values;
};

// The ranks of the columns of an index that keeps its (value, row) orders. MemoryError.
Result<DenseRanks> dense_ranks_of(const ItemIndex& index, const ColumnTable& columns);

// What the measures read of a prepared table (table/prepared_table.hpp), which owns it all:
// the item index of one engine (every relation, or ranks plus the relations of the
// columns with NaN when read in table order) and the dense ranks.
struct MeasureTable {
    const ItemIndex& index;
    Engine engine;  // never Auto
    std::uint64_t num_attributes;
    const std::vector<std::uint32_t>& dense_ranks;
    const std::vector<std::uint32_t>& distinct_values;

    const std::uint32_t* dense_rank(std::uint64_t column) const { return dense_ranks.data() + column * index.num_rows; }
};

// Patterns held flat: pattern p is codes[offsets[p]:offsets[p + 1]]. ValueError unless the
// offsets start at 0, never decrease and end at codes.size().
Result<std::vector<ItemList>> patterns_of_flat(const std::vector<std::uint64_t>& codes,
                                               const std::vector<std::uint64_t>& offsets);

// ValueError naming the first fault of the patterns: an empty pattern, a code not below
// 2 * num_attributes, a repeated code.
Status check_patterns(const MeasureTable& table, const std::vector<ItemList>& patterns);
// The same for a table of num_attributes columns, before any index of it is built.
Status check_pattern_codes(std::uint64_t num_attributes, const std::vector<ItemList>& patterns);

// Every function below checks its patterns first (ValueError naming the first fault: an
// empty pattern, a code not below 2 * num_attributes, a repeated code), runs on the pool
// with `poll` called on the calling thread about every 50 ms (a failing poll stops the
// work and is returned), and returns one entry per pattern, in order.

// The ordered pairs of distinct rows along which every item of the pattern holds.
Result<std::vector<std::uint64_t>> concordant_pairs(const MeasureTable& table, const std::vector<ItemList>& patterns,
                                                    const std::function<Status()>& poll);
// The same for the patterns a search found, read where the list holds them.
Result<std::vector<std::uint64_t>> concordant_pairs(const MeasureTable& table, const FoundPatterns& patterns,
                                                    const std::function<Status()>& poll);

// The support: the rows of the longest chain whose consecutive pairs all hold the pattern
// (one row alone is a chain, so at least 1), or 0 when the pairs holding it make a cycle
// (only through NaN read in table order), as mine() reports for a closed pattern.
Result<std::vector<std::uint64_t>> pattern_supports(const MeasureTable& table, const std::vector<ItemList>& patterns,
                                                    const std::function<Status()>& poll);

// Read strictly, each pattern's strength: for two items Kendall's tau-b, for more the
// smallest (C[P] − C[P with an item reversed]) / √(C[rest] · C[item alone]) over its
// items. NaN for a single item and for a pattern over a column with a missing value,
// whose figure relation_statistics gives. ValueError for a table read in table order.
Result<std::vector<double>> pattern_strengths(const MeasureTable& table, const std::vector<ItemList>& patterns,
                                              const std::function<Status()>& poll);

// One longest chain of the pattern: its rows, in chain order, each consecutive pair
// holding every item (read in table order, a tie rises from the earlier row to the later
// one, and so does a pair with a missing value; read strictly, only a real move counts,
// and a row without a value in one of the pattern's columns pairs with none). Its length
// is the pattern's support (pattern_supports); empty when that is 0 (a cycle through NaN
// read in table order). On ranks where the pattern's items have them, else on the bits of
// its pairs (the rows' longest path, as its support counts it).
Result<std::vector<std::uint32_t>> longest_chain_rows(const MeasureTable& table, const ItemList& pattern);

// `shuffles` supports per pattern; number b is measured with every column of the pattern
// but its first item's moved between rows by the permutation shuffle_permutation(seed, b,
// column) (row r takes the value of row perm[r]). ValueError for shuffles == 0, and, read
// in table order, for a NaN in one of a pattern's columns.
Result<std::vector<std::vector<std::uint64_t>>> null_supports(const MeasureTable& table,
                                                              const std::vector<ItemList>& patterns,
                                                              std::uint64_t shuffles, std::uint64_t seed,
                                                              const std::function<Status()>& poll);

// The permutation of `rows` rows that shuffle b of `column` applies, written to perm.
// See shuffle_state in the source for the exact derivation.
void shuffle_permutation(std::uint64_t seed, std::uint64_t shuffle, std::uint64_t column, std::uint32_t rows,
                         std::uint32_t* perm);
// The same as a new list; ValueError for 2^32 rows or more, MemoryError when it cannot fit.
Result<std::vector<std::uint32_t>> shuffle_permutation_of(std::uint64_t seed, std::uint64_t shuffle,
                                                          std::uint64_t column, std::uint64_t rows);

}  // namespace vgn
