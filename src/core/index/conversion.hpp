// Gradual conversion: the item index (bit relations, or ranks, over the rows per gradual item).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/types/engine.hpp"
#include "core/types/column_table.hpp"
#include "core/types/datatypes.hpp"
#include "core/types/error.hpp"

namespace vgn {

// Item code c holds its virtual transactions as a D x D bit relation: bit (s, t) is set
// when the pair (source s, target t) carries c. Every ordered pair of distinct rows is one
// virtual transaction, so the two relations of an attribute are each other's transpose
// and together hold every pair once.
//
// An attribute without NaN orders the rows totally by (value, row), and its increase
// relation is exactly "s comes before t" in that order (its decrease relation the reverse),
// so the order engine keeps one rank per row and item instead of the relation. Attributes
// with NaN are not orders; they keep their bit relations whenever they are mined.
//
// Read strictly, a pair carries an item only when its attribute really moves that way:
// ties and NaN carry neither item. Every relation is then a strict partial order (NaN
// rows take part in no pair of their attribute), tied rows share a rank, NaN rows have
// none, and no attribute needs bit relations for the order engine.
struct ItemIndex {
    static constexpr std::uint64_t kNoRelation = ~std::uint64_t{0};
    static constexpr std::uint32_t kNoRank = ~std::uint32_t{0};

    std::uint64_t num_rows = 0;
    std::uint64_t words_per_row = 0;
    std::uint64_t num_attributes = 0;
    std::vector<std::uint64_t> relations;       // the stored relations, num_rows * words_per_row words each
    std::vector<std::uint64_t> relation_slot;   // per item: its place in `relations`, or kNoRelation
    // Per attribute: the rows ascending by (value, row), NaN rows last. Kept only where
    // relations are read (a chain walks them in that order) or when asked for: on ranks
    // alone the ranks say the same.
    std::vector<std::uint32_t> rows_by_value;
    std::vector<std::uint32_t> ranks;           // per item when ranked: each row's place in the item's order
    std::vector<std::uint8_t> attribute_has_nan;
    bool strict = false;
    // Patterns within groups: each row's group (0 .. num_groups - 1), empty when the table
    // has one group. Pairs across groups then carry no item: the relations lose those bits,
    // and the ranks are group-major (rows by group, then by the item's own order), so that
    // every pair from a lower group to a higher one rises in every item's order.
    // `reversed_ranks` orders the rows by group descending, then by the item's own order:
    // beside any item of a pattern it keeps each pair within a group as the pattern orders
    // it and drops every pair across groups (rank_dimensions).
    std::vector<std::uint32_t> groups;
    std::uint32_t num_groups = 1;
    std::vector<std::uint32_t> reversed_ranks;  // per item when ranked and grouped

    std::uint64_t virtual_transaction_count() const {
        return num_rows < 2 ? 0 : num_rows * (num_rows - 1);
    }
    bool has_relation(std::uint64_t code) const { return relation_slot[code] != kNoRelation; }
    bool has_orders() const { return !rows_by_value.empty(); }
    const std::uint64_t* relation(std::uint64_t code) const {
        return relations.data() + relation_slot[code] * num_rows * words_per_row;
    }
    const std::uint32_t* order_of_attribute(std::uint64_t attribute) const {
        return rows_by_value.data() + attribute * num_rows;
    }
    bool is_ranked() const { return !ranks.empty(); }
    // For an attribute with NaN, the rank among its valued rows (NaN rows: kNoRank).
    // Strict: tied rows share their rank, and the ranks of an item run from 0 to its
    // number of distinct values minus one.
    const std::uint32_t* rank(std::uint64_t code) const { return ranks.data() + code * num_rows; }
    bool grouped() const { return !groups.empty(); }
    const std::uint32_t* reversed_rank(std::uint64_t code) const { return reversed_ranks.data() + code * num_rows; }

    // The dominance dimensions of the pattern `codes` on ranks, appended to `dims`: one per
    // item, plus the reversed-group-major order of the first one when the table is grouped.
    template <class Dims>
    void rank_dimensions(std::span<const std::uint64_t> codes, Dims& dims) const {
        for (std::uint64_t code : codes) dims.push_back(rank(code));
        if (grouped() && !codes.empty()) dims.push_back(reversed_rank(codes.front()));
    }
};


// Builds the item index on the worker pool, one attribute per task. Pair (s, t) carries 2k
// when T[s][k] < T[t][k], 2k + 1 when T[s][k] > T[t][k], and otherwise (a tie or a NaN)
// 2k exactly when t > s, or nothing when `strict`. With two rows or more the table must be
// complete, else IndexError (check_row_lengths) before any work.
// MemoryError when the relations cannot be allocated. What is stored follows the engine
// that reads the index: every relation for Engine::Relations; the ranks of every item plus
// the relations of the attributes with NaN for Engine::Orders. A strict index always
// holds the ranks, and for Engine::Orders no relation. The (value, row) orders are kept
// with any relation, or with `keep_orders`.
//
// With `groups` (one id per row below num_groups, or empty for one group), a pair of rows
// in two groups carries no item at all (see ItemIndex::groups).
Result<ItemIndex> convert_to_gradual_items(const ColumnTable& table, Engine engine = Engine::Relations,
                                           bool strict = false, bool keep_orders = false,
                                           std::span<const std::uint32_t> groups = {}, std::uint32_t num_groups = 1);

// The bytes the index for `engine` needs, 0 when that overflows; relation_bytes counts the
// bit relations alone.
std::uint64_t index_bytes(std::uint64_t num_rows, std::uint64_t num_attributes,
                          std::uint64_t attributes_with_nan, Engine engine, bool strict = false,
                          bool keep_orders = false, bool grouped = false);

// How many columns of a complete table hold a NaN (none of an incomplete one).
std::uint64_t attributes_with_nan(const ColumnTable& table, std::vector<std::uint8_t>& has_nan);

}  // namespace vgn
