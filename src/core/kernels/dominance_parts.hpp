// The pieces that every dominance path shares: sorted entries and their merges, the
// scratch's buffers, the longest increasing run and the chain walk, the scratch sizes and
// what a position offers and receives in each mode.
//
// Contract: the functions here check nothing; their callers (dominance.cpp, after its
// VGN_ASSERT checks) pass permutations of 0..n-1 and buffers of the sizes each comment
// gives. Internal to the dominance kernels: nothing outside src/core/kernels/dominance*
// includes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/kernels/dominance.hpp"
#include "core/kernels/dominance_prefix_maxima.hpp"

namespace vgn::dominance_detail {

// Rows are renumbered by their rank in the first order (their "position" p), which makes
// "x before y" in that order simply p_x < p_y. Inside the sweeps a maximum is kept plus
// one, so that 0 means "no dominated row".

// Role of a position in the current sub-problem of the divide and conquer.
constexpr std::uint8_t kInserts = 1;  // its value is offered to the positions above it
constexpr std::uint8_t kQueries = 2;  // it takes the maximum over the positions below it

enum class Mode { Chain, Maximum, Closure };

// A position sorted by one coordinate: the coordinate in the high half, so that entries
// compare as their coordinates do (coordinates are distinct) and merges read no other array.
using Entry = std::uint64_t;

constexpr Entry entry_of(std::uint32_t coordinate, std::uint32_t p) { return (Entry{coordinate} << 32) | p; }
constexpr std::uint32_t position_of(Entry e) { return static_cast<std::uint32_t>(e); }

// Grows one buffer of the scratch to `count` elements (contents are not kept).
template <class T>
T* reserve(std::unique_ptr<T[]>& buffer, std::size_t& held, std::size_t count) {
    if (held < count) {
        buffer.reset();
        held = 0;
        buffer = std::make_unique_for_overwrite<T[]>(count);
        held = count;
    }
    return buffer.get();
}

inline std::uint32_t* reserve_words(DominanceScratch& scratch, std::size_t count) {
    return reserve(scratch.words, scratch.word_count, count);
}
inline Entry* reserve_entries(DominanceScratch& scratch, std::size_t count) {
    return reserve(scratch.entries, scratch.entry_count, count);
}
inline std::uint8_t* reserve_bytes(DominanceScratch& scratch, std::size_t count) {
    return reserve(scratch.bytes, scratch.byte_count, count);
}

// Rows listed by rank: the inverse permutation of `rank`.
inline void invert(const std::uint32_t* rank, std::uint32_t n, std::uint32_t* rows_by_rank) {
    for (std::uint32_t row = 0; row < n; ++row) rows_by_rank[rank[row]] = row;
}

// Merges the sorted runs [first, middle) and [middle, last) in place, with room for the
// first run in `spare`.
inline void merge_entries(Entry* first, Entry* middle, Entry* last, Entry* spare) {
    const std::size_t low_count = static_cast<std::size_t>(middle - first);
    std::memcpy(spare, first, low_count * sizeof(Entry));
    const Entry* a = spare;
    const Entry* a_end = spare + low_count;
    const Entry* b = middle;
    Entry* out = first;
    while (a < a_end && b < last) {
        const Entry x = *a;
        const Entry y = *b;
        const bool take_b = y < x;
        *out++ = take_b ? y : x;
        a += !take_b;
        b += take_b;
    }
    std::memcpy(out, a, static_cast<std::size_t>(a_end - a) * sizeof(Entry));
}

// Moves the entries of [first, last) whose position is upper behind the others, both groups
// keeping their order, with room for the upper ones in `spare`.
template <class Upper>
void partition_entries(Entry* first, Entry* last, Entry* spare, Upper upper) {
    Entry* low = first;
    std::size_t high = 0;
    for (const Entry* at = first; at < last; ++at) {
        const Entry e = *at;
        const bool up = upper(position_of(e));
        *low = e;
        spare[high] = e;
        low += !up;
        high += up;
    }
    std::memcpy(low, spare, high * sizeof(Entry));
}

inline void sort_few_entries(Entry* first, Entry* last) {
    for (Entry* at = first + 1; at < last; ++at) {
        const Entry e = *at;
        Entry* hole = at;
        while (hole > first && hole[-1] > e) {
            *hole = hole[-1];
            --hole;
        }
        *hole = e;
    }
}

// Length of the longest strictly increasing subsequence of seq[0..n), with `tails` of n
// words: tails[i] is the smallest last element of an increasing run of length i + 1.
// When `level` is not null, level[p] receives the length of the longest run ending at p.
inline std::uint32_t longest_increasing_run(const std::uint32_t* seq, std::uint32_t n, std::uint32_t* tails,
                                     std::uint32_t* level) {
    std::uint32_t length = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t v = seq[p];
        std::uint32_t at;
        if (length == 0 || tails[length - 1] < v) {
            at = length++;
        } else {
            // The first tail >= v; the last one is, so the search needs no bound check.
            const std::uint32_t* base = tails;
            std::uint32_t count = length;
            while (count > 1) {
                const std::uint32_t half = count / 2;
                base = base[half - 1] < v ? base + half : base;
                count -= half;
            }
            at = static_cast<std::uint32_t>(base - tails);
        }
        tails[at] = v;
        if (level != nullptr) level[p] = at + 1;
    }
    return length;
}

// One longest chain, walking positions downwards from one of the highest level: a row of
// level L > 1 has a dominated row of level L - 1 at a lower position, and the walk goes on
// below the row it takes, so one pass finds every link. `below(q, p)` tells whether
// position q is dominated by position p in the orders after the first.
template <class Below>
void write_chain(const std::uint32_t* level, std::uint32_t length, const std::uint32_t* rows_by_p, Below below,
                 std::vector<std::uint32_t>& chain) {
    chain.resize(length);
    std::uint32_t p = 0;
    while (level[p] != length) ++p;
    std::uint32_t filled = length;
    chain[--filled] = rows_by_p[p];
    for (std::uint32_t q = p; q-- > 0 && filled > 0;) {
        if (level[q] == filled && below(q, p)) {
            chain[--filled] = rows_by_p[q];
            p = q;
        }
    }
}

// Scratch sizes per kind of problem, in elements of each buffer; dominance_scratch_bytes
// takes their maximum, so the two cannot drift apart.
struct ScratchSize {
    std::size_t words = 0;
    std::size_t entries = 0;
    std::size_t bytes = 0;
};
constexpr ScratchSize one_order_size(std::size_t n) { return {n, 0, 0}; }
constexpr ScratchSize two_orders_size(std::size_t n) { return {3 * n + PrefixMaxima::words_for(n), 0, 0}; }
// Three orders keep two coordinates and their lists at the top level only; more orders
// keep the first list at the top level and copy each cross problem into its own space.
constexpr ScratchSize many_orders_size(std::size_t n, std::size_t k) {
    const std::size_t c = k - 1;
    if (c == 2) return {6 * n + PrefixMaxima::words_for(n), 3 * n, 0};
    return {(2 * c + 6) * n + PrefixMaxima::words_for(n), (c + 2) * n, (c - 2) * n};
}

// What a position offers and what it does with what it receives, per mode. `acc` holds the
// best received so far (plus one); `fixed` the offered value plus one, 0 for none (in the
// closure test: test + 1 for every position).
template <Mode M>
struct Offers {
    std::uint32_t* acc = nullptr;
    std::uint32_t* fixed = nullptr;

    std::uint32_t offered(std::uint32_t p) const {
        if constexpr (M == Mode::Chain) {
            return acc[p] + 1;
        } else {
            return fixed[p];
        }
    }
    // False when the closure test has found a pair that falls.
    bool receive(std::uint32_t p, std::uint32_t got) {
        if constexpr (M == Mode::Closure) {
            // Test values are distinct, so a larger one received means a pair that falls.
            return got < fixed[p];
        } else {
            if (acc[p] < got) acc[p] = got;
            return true;
        }
    }
};

}  // namespace vgn::dominance_detail
