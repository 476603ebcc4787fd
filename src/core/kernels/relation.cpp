// Intersection, inclusion and longest chains of bit relations.
#include "core/kernels/relation.hpp"

#include <algorithm>
#include <new>

#include "core/runtime/memory.hpp"

namespace vgn {

// Multiplies rows, words per row, copies and 8 bytes per word, checking each product. For 100 rows
// of 2 words and 3 copies that is 600 words, so 4800 bytes. On false, `bytes` holds no usable
// size.
bool relation_bytes(std::uint64_t rows, std::uint64_t copies, std::uint64_t& bytes) {
    std::uint64_t words = 0;
    if (__builtin_mul_overflow(rows, words_per_row(rows), &words)) return false;
    if (__builtin_mul_overflow(words, copies, &words)) return false;
    return !__builtin_mul_overflow(words, std::uint64_t{8}, &bytes);
}

namespace {

// Records which rows hold bits after a pass over them: `with_bits` rows, the first at
// `first` and the last before `last`. Returns whether any row holds a bit.
bool set_rows_with_bits(SupportRelation& relation, std::uint64_t with_bits, std::uint64_t first,
                        std::uint64_t last) {
    // Without bits the range becomes [0, 0), so later passes over [first_row, end_row) do nothing.
    // The caller's `first` and `last` are then only their starting values and are not stored.
    relation.rows_with_bits = with_bits;
    if (with_bits == 0) {
        relation.first_row = 0;
        relation.end_row = 0;
        return false;
    }
    relation.first_row = first;
    relation.end_row = last;
    return true;
}

}  // namespace

// Gives the relation room for `rows` rows but no content: neither the bits nor the marks are
// initialised. The empty range [0, 0) set here keeps range-bound passes off them until a pass such
// as intersect_relations has written rows.
Status allocate_support_relation(SupportRelation& relation, std::uint64_t rows) {
    std::uint64_t bytes = 0;
    if (!relation_bytes(rows, 1, bytes)) return fail(ErrorKind::MemoryError, "");
    // The extra `rows` bytes are the marks, one byte per row.
    if (auto room = ensure_allocatable(bytes + rows); !room) return room;
    try {
        const std::uint64_t words = words_per_row(rows);
        // Default-initialised: pages are only touched when a row is written.
        relation.bits.reset(new std::uint64_t[rows * words + 1]);
        relation.row_marks.reset(new std::uint8_t[rows + 1]);
        relation.rows = rows;
        relation.words = words;
        relation.first_row = 0;
        relation.end_row = 0;
        return {};
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

// Writes the bits common to `parent` and `item` into `out`, or a plain copy of `item` when
// `parent` is null. `out` must already be allocated, with as many words per row as the other two.
// Only rows in the parent's range are visited, so outside it the marks and words of `out` keep
// whatever they held; readers must stay within the new range.
bool intersect_relations(const SupportRelation* parent, const std::uint64_t* item, SupportRelation& out) {
    const std::uint64_t words = out.words;
    const std::uint64_t begin = parent != nullptr ? parent->first_row : 0;
    const std::uint64_t end = parent != nullptr ? parent->end_row : out.rows;
    // `end` stands for "no row found yet": the first row with bits replaces it, and `last` then
    // follows each further one.
    std::uint64_t first = end;
    std::uint64_t last = begin;
    std::uint64_t with_bits = 0;
    for (std::uint64_t r = begin; r < end; ++r) {
        if (parent != nullptr && parent->row_marks[r] == 0) {
            // Only the mark is cleared; the words of this row in `out` stay as they were, so the
            // mark has to be tested before they are read.
            out.row_marks[r] = 0;
            continue;
        }
        const std::uint64_t* b = item + r * words;
        std::uint64_t* o = out.bits.get() + r * words;
        std::uint64_t any = 0;
        if (parent != nullptr) {
            const std::uint64_t* a = parent->row(r);
            for (std::uint64_t w = 0; w < words; ++w) {
                const std::uint64_t x = a[w] & b[w];
                o[w] = x;
                any |= x;
            }
        } else {
            for (std::uint64_t w = 0; w < words; ++w) {
                o[w] = b[w];
                any |= b[w];
            }
        }
        out.row_marks[r] = any != 0 ? 1 : 0;
        if (any != 0) {
            ++with_bits;
            if (first == end) first = r;
            last = r + 1;
        }
    }
    return set_rows_with_bits(out, with_bits, first, last);
}

// True when each bit of `support` is also set in `item`; a support without rows passes. It stops
// at the first word with a bit too many: 0110 against 0100 leaves 0010, so the answer is false.
bool is_subrelation(const SupportRelation& support, const std::uint64_t* item) {
    const std::uint64_t words = support.words;
    for (std::uint64_t r = support.first_row; r < support.end_row; ++r) {
        if (support.row_marks[r] == 0) continue;
        const std::uint64_t* a = support.row(r);
        const std::uint64_t* b = item + r * words;
        for (std::uint64_t w = 0; w < words; ++w) {
            if ((a[w] & ~b[w]) != 0) return false;
        }
    }
    return true;
}

// Keeps in row r only the bits of columns ranked strictly above r, in place. If r has rank 5 and
// its bits stand at ranks 3, 5 and 8, only the one at 8 stays; ties go, and with them a row's bit
// for itself. Marks and range are brought up to date, and the range can only shrink.
bool restrict_to_rank_order(SupportRelation& relation, const std::uint32_t* rank) {
    const std::uint64_t words = relation.words;
    std::uint64_t first = relation.end_row;
    std::uint64_t last = relation.first_row;
    std::uint64_t with_bits = 0;
    for (std::uint64_t r = relation.first_row; r < relation.end_row; ++r) {
        if (relation.row_marks[r] == 0) continue;
        std::uint64_t* row = relation.bits.get() + r * words;
        const std::uint32_t own = rank[r];
        std::uint64_t any = 0;
        for (std::uint64_t w = 0; w < words; ++w) {
            std::uint64_t pending = row[w];
            std::uint64_t kept = pending;
            // `pending` loses its lowest bit each round to drive the loop, while `kept` loses only
            // the bits that fail the rank test.
            while (pending != 0) {
                const auto bit = static_cast<std::uint64_t>(__builtin_ctzll(pending));
                if (rank[w * kWordBits + bit] <= own) kept &= ~(std::uint64_t{1} << bit);
                pending &= pending - 1;
            }
            row[w] = kept;
            any |= kept;
        }
        relation.row_marks[r] = any != 0 ? 1 : 0;
        if (any != 0) {
            ++with_bits;
            if (first == relation.end_row) first = r;
            last = r + 1;
        }
    }
    return set_rows_with_bits(relation, with_bits, first, last);
}

// The read-only counterpart of restrict_to_rank_order: true exactly when that function would clear
// nothing. An equal rank already fails.
bool rises_in_rank_order(const SupportRelation& support, const std::uint32_t* rank) {
    const std::uint64_t words = support.words;
    for (std::uint64_t r = support.first_row; r < support.end_row; ++r) {
        if (support.row_marks[r] == 0) continue;
        const std::uint64_t* row = support.row(r);
        const std::uint32_t own = rank[r];
        for (std::uint64_t w = 0; w < words; ++w) {
            std::uint64_t pending = row[w];
            while (pending != 0) {
                const auto bit = static_cast<std::uint64_t>(__builtin_ctzll(pending));
                if (rank[w * kWordBits + bit] <= own) return false;
                pending &= pending - 1;
            }
        }
    }
    return true;
}

// Prepares the buffers for relations of `rows` rows. A chain length runs from 1 to `rows`, and it
// indexes the level sets directly, hence rows + 1 levels with level 0 left empty. Each level also
// has a summary with one bit per word of its set. longest_chain_transitive relies on both starting
// as zeros.
Status allocate_chain_scratch(ChainScratch& scratch, std::uint64_t rows) {
    std::uint64_t bytes = 0;
    if (!relation_bytes(rows + 1, 1, bytes)) return fail(ErrorKind::MemoryError, "");
    if (auto room = ensure_allocatable(bytes + bytes / 32 + rows * 38); !room) return room;
    try {
        const std::uint64_t words = words_per_row(rows);
        scratch.lengths.assign(rows, 0);
        scratch.on_path.assign(rows, 0);
        scratch.stack.clear();
        scratch.stack.reserve(rows);
        const std::uint64_t summary_words = words_per_row(words);
        // calloc: zero pages that are only touched for the levels in use.
        void* levels = std::calloc((rows + 1) * words + 1, sizeof(std::uint64_t));
        // calloc reports failure by returning null, which the catch below would not see.
        if (levels == nullptr) return fail(ErrorKind::MemoryError, "");
        scratch.level_sets.reset(static_cast<std::uint64_t*>(levels));
        void* summaries = std::calloc((rows + 1) * summary_words + 1, sizeof(std::uint64_t));
        if (summaries == nullptr) return fail(ErrorKind::MemoryError, "");
        scratch.level_summaries.reset(static_cast<std::uint64_t*>(summaries));
        scratch.summary_words = summary_words;
        scratch.rows = rows;
        scratch.words = words;
        return {};
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

// Rows of up to this many words are met against a level in one dense pass.
constexpr std::uint64_t kDenseLevelWords = 32;

// Finds the longest chain by giving each row the length of the longest chain that starts at it:
// one more than the largest length among its successors. The relation must be transitive and the
// walk must meet successors before their predecessors. Level sets and summaries must be zero on
// entry and are zeroed again before returning. If the walk stops early, the result is below
// `needed` and says only that `needed` is out of reach.
std::uint64_t longest_chain_transitive(const SupportRelation& support, const std::uint32_t* order,
                                       bool backwards, ChainScratch& scratch, std::uint64_t needed,
                                       const std::uint32_t* bounds) {
    const std::uint64_t rows = support.rows;
    const std::uint64_t words = support.words;
    const std::uint64_t summary_words = scratch.summary_words;
    std::uint64_t* levels = scratch.level_sets.get();
    std::uint64_t* summaries = scratch.level_summaries.get();
    std::uint32_t* lengths = scratch.lengths.data();
    // Whether `row` meets the rows of length `length`: only the words that hold such a
    // row are read, and long chains leave few rows per length.
    auto meets = [&](const std::uint64_t* row, std::uint64_t length) {
        const std::uint64_t* level = levels + length * words;
        if (words <= kDenseLevelWords) {
            // Short rows: one branch-free pass over the words beats visiting the summary.
            std::uint64_t any = 0;
            for (std::uint64_t w = 0; w < words; ++w) any |= row[w] & level[w];
            return any != 0;
        }
        // A set summary bit names a word of the level that holds at least one row, so empty words
        // are skipped.
        const std::uint64_t* summary = summaries + length * summary_words;
        for (std::uint64_t s = 0; s < summary_words; ++s) {
            std::uint64_t pending = summary[s];
            while (pending != 0) {
                const std::uint64_t w = s * kWordBits + static_cast<std::uint64_t>(__builtin_ctzll(pending));
                if ((row[w] & level[w]) != 0) return true;
                pending &= pending - 1;
            }
        }
        return false;
    };
    std::uint64_t longest = 0;
    std::uint64_t placed = 0;
    for (std::uint64_t k = 0; k < rows; ++k) {
        // Each row still to come adds at most one to the longest chain.
        if (longest + (rows - k) < needed) break;
        placed = k + 1;
        // Backwards reads `order` from its end: with 5 rows, k = 0 takes order[4].
        const std::uint64_t node = order[backwards ? rows - 1 - k : k];
        std::uint64_t length = 1;
        if (support.row_holds_bits(node)) {
            // Successors all come earlier, so meets(row, 1) holds, and meets(row, l) holds
            // exactly up to the largest successor length.
            const std::uint64_t* row = support.row(node);
            std::uint64_t low = 1;
            std::uint64_t high = longest;
            // `bounds` caps the chain length of a row, so its successors reach at most one less: a
            // bound of 4 with `longest` at 6 searches up to 3. A bound that is too low would give
            // too short a length. Values under 2 are ignored, since a row with a successor has
            // length 2 or more.
            if (bounds != nullptr && bounds[node] >= 2) high = std::min<std::uint64_t>(high, bounds[node] - 1);
            while (low < high) {
                // Rounded up so that `low = middle` makes progress; with low 1 and high 2,
                // rounding down would repeat forever. If `longest` is 5 and the largest successor
                // length 3, the search tries 3 (met), then 4 (not met), and the row gets length 4.
                const std::uint64_t middle = (low + high + 1) / 2;
                if (meets(row, middle)) {
                    low = middle;
                } else {
                    high = middle - 1;
                }
            }
            length = low + 1;
        }
        const std::uint64_t word = node / kWordBits;
        levels[length * words + word] |= std::uint64_t{1} << (node % kWordBits);
        // The summary must be set along with the level bit, or meets() would overlook this row in
        // wide relations.
        summaries[length * summary_words + word / kWordBits] |= std::uint64_t{1} << (word % kWordBits);
        lengths[node] = static_cast<std::uint32_t>(length);
        longest = std::max(longest, length);
    }
    // Undoes only what was written: each placed row's length leads back to the level word holding
    // its bit. Zeroing the whole word is fine because its other bits belong to placed rows too.
    // Rows after an early stop are left out, as their lengths may date from an earlier call.
    for (std::uint64_t k = 0; k < placed; ++k) {
        const std::uint64_t node = order[backwards ? rows - 1 - k : k];
        levels[lengths[node] * words + node / kWordBits] = 0;
    }
    std::fill(summaries, summaries + (longest + 1) * summary_words, 0);
    return longest;
}

namespace {

// The rows of a support relation as the path walk reads them.
struct BitRows {
    // A row without bits reads as 0 here, because its stored words may never have been written.
    const SupportRelation& support;
    std::uint64_t size() const { return support.rows; }
    std::uint64_t block(std::uint64_t node, std::uint64_t first) const {
        return support.row_holds_bits(node) ? support.row(node)[first / kWordBits] : 0;
    }
};

// Keeps the walk's results in the scratch's own lengths, so they carry over from one start to the
// next.
struct LengthMemo {
    std::uint32_t* lengths;
    std::uint64_t get(std::uint64_t node) const { return lengths[node]; }
    void set(std::uint64_t node, std::uint64_t length) { lengths[node] = static_cast<std::uint32_t>(length); }
};

}  // namespace

// Longest path counted in rows, for relations that need not be transitive and come without an
// order. It walks from each row in turn and takes the largest length; one walk that returns false
// ends the call with 0. The scratch must be allocated for at least as many rows as the relation
// has.
std::uint64_t longest_path_or_zero(const SupportRelation& support, ChainScratch& scratch) {
    const std::uint64_t rows = support.rows;
    // Lengths left by an earlier call must not pass for results of this relation.
    std::fill(scratch.lengths.begin(), scratch.lengths.begin() + static_cast<std::ptrdiff_t>(rows), 0);
    LengthMemo memo{scratch.lengths.data()};
    const BitRows bit_rows{support};
    std::uint64_t longest = 0;
    for (std::uint64_t start = 0; start < rows; ++start) {
        if (!walk_longest_paths(start, bit_rows, memo, scratch.on_path, scratch.stack)) return 0;
        longest = std::max<std::uint64_t>(longest, memo.get(start));
    }
    return longest;
}

}  // namespace vgn
