// Bit relations over the loaded rows (bit (s, t) set when the ordered pair of rows (s, t)
// belongs to the relation) and the longest chain of such a relation.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/matrix/path_walk.hpp"
#include "core/types/error.hpp"

namespace vgn {

inline constexpr std::uint64_t kWordBits = 64;

inline std::uint64_t words_per_row(std::uint64_t rows) { return (rows + kWordBits - 1) / kWordBits; }

// rows * words_per_row(rows) * 8 * copies bytes, or nothing when that overflows.
bool relation_bytes(std::uint64_t rows, std::uint64_t copies, std::uint64_t& bytes);

// A relation made by intersecting others, with the rows that hold a bit marked. Rows
// outside [first_row, end_row) and rows whose mark is 0 are empty; their words are not
// kept up to date, so every reader goes through the marks.
struct SupportRelation {
    std::uint64_t rows = 0;
    std::uint64_t words = 0;  // per row
    std::unique_ptr<std::uint64_t[]> bits;
    std::unique_ptr<std::uint8_t[]> row_marks;
    std::uint64_t first_row = 0;
    std::uint64_t end_row = 0;
    std::uint64_t rows_with_bits = 0;

    const std::uint64_t* row(std::uint64_t r) const { return bits.get() + r * words; }
    bool row_holds_bits(std::uint64_t r) const { return r >= first_row && r < end_row && row_marks[r] != 0; }
};

// MemoryError when the storage cannot be had. The pages are only touched when written.
Status allocate_support_relation(SupportRelation& relation, std::uint64_t rows);

// out = parent AND item, over the rows that can hold bits in parent (all rows when parent
// is null, which stands for the relation of every pair). Returns whether out holds a bit.
bool intersect_relations(const SupportRelation* parent, const std::uint64_t* item, SupportRelation& out);

// Whether every pair of `support` is in `item` (stops at the first pair that is not).
bool is_subrelation(const SupportRelation& support, const std::uint64_t* item);

// Clears every pair (s, t) of `relation` with rank[s] >= rank[t], that is keeps the pairs
// that rise in the order `rank` describes. Returns whether a pair is left.
bool restrict_to_rank_order(SupportRelation& relation, const std::uint32_t* rank);

// Whether every pair (s, t) of `support` has rank[s] < rank[t].
bool rises_in_rank_order(const SupportRelation& support, const std::uint32_t* rank);

// Whether the relation stored at `item` holds the pair (s, t).
inline bool holds_pair(const std::uint64_t* item, std::uint64_t words, std::uint64_t s, std::uint64_t t) {
    return ((item[s * words + t / kWordBits] >> (t % kWordBits)) & 1U) != 0;
}

struct FreeDeleter {
    void operator()(void* pointer) const noexcept { std::free(pointer); }
};

// Per-thread working memory of the chain computations, sized for `rows` rows.
struct ChainScratch {
    std::uint64_t rows = 0;
    std::uint64_t words = 0;
    std::vector<std::uint32_t> lengths;
    std::uint64_t summary_words = 0;
    // Rows of each chain length, and per length which of its words hold a row; both
    // (rows + 1) levels, zero between calls.
    std::unique_ptr<std::uint64_t[], FreeDeleter> level_sets;
    std::unique_ptr<std::uint64_t[], FreeDeleter> level_summaries;
    std::vector<std::uint8_t> on_path;
    std::vector<PathFrame> stack;
};

Status allocate_chain_scratch(ChainScratch& scratch, std::uint64_t rows);

// Number of rows on the longest chain of a transitive relation (at most rows_with_bits + 1). `order` lists every row;
// taken from the front (or from the back when `backwards`), each row must come after all
// of its successors. Each row's length is found by a
// binary search over the rows already placed, grouped by length: in a transitive relation
// a row that reaches a row of length l also reaches rows of every length below l.
// With needed > 0 the walk stops once the rows left cannot lift the chain to `needed`,
// and the result is then some length below `needed`. Given `bounds`, the lengths of the
// rows in a transitive relation that contains this one (at least 1 each), a row's search
// stops at its bound. scratch.lengths holds every row's length whenever the result
// reaches `needed`.
std::uint64_t longest_chain_transitive(const SupportRelation& support, const std::uint32_t* order,
                                       bool backwards, ChainScratch& scratch, std::uint64_t needed = 0,
                                       const std::uint32_t* bounds = nullptr);

// Number of rows on the longest path of any relation, 0 when it has a cycle.
std::uint64_t longest_path_or_zero(const SupportRelation& support, ChainScratch& scratch);

}  // namespace vgn
