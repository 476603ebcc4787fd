// Chains by bit sets: the AND of prefix sets per order, levels found by bisection; and
// the scratch they take beyond the divide and conquer's.
#include "core/kernels/dominance_bit_chains.hpp"

#include <algorithm>

#include "core/kernels/dominance_parts.hpp"

namespace vgn::dominance_detail {

// The longest chains of a few rows under three or more orders, by bit sets over the
// positions (the rows in the first order): the positions below p in order j are a prefix of
// order j, kept as a bit set per rank, and the AND of those sets over the other orders holds
// every position dominated by p. Level l is the set of positions done whose chain has more
// than l rows; the levels are nested, so the highest one met is found by bisection. Time
// O(k n^2 / 64) words, without the logarithmic factors of the divide and conquer.
std::uint32_t chain_by_bits(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n,
                            DominanceScratch& scratch, std::vector<std::uint32_t>* chain, std::uint32_t* ends) {
    const std::size_t words = (static_cast<std::size_t>(n) + 63) / 64;
    const std::size_t c = k - 1;
    std::uint32_t* rows_by_p = reserve_words(scratch, (c + 2) * static_cast<std::size_t>(n));
    std::uint32_t* coords = rows_by_p + n;
    std::uint32_t* level = coords + c * n;
    Entry* prefixes = reserve_entries(scratch, (c * (n + 1) + n + 1) * words);
    Entry* levels = prefixes + c * (n + 1) * words;
    Entry* dominated = levels + static_cast<std::size_t>(n) * words;
    invert(orders[0], n, rows_by_p);
    for (std::size_t j = 0; j < c; ++j) {
        std::uint32_t* coord = coords + j * n;
        for (std::uint32_t p = 0; p < n; ++p) coord[p] = orders[j + 1][rows_by_p[p]];
        // The position of each rank in this order (level is free until the sweep).
        for (std::uint32_t p = 0; p < n; ++p) level[coord[p]] = p;
        Entry* prefix = prefixes + j * (n + 1) * words;
        std::fill(prefix, prefix + words, Entry{0});
        for (std::uint32_t v = 0; v < n; ++v) {
            Entry* next = prefix + (v + 1) * words;
            std::copy(next - words, next, next);
            next[level[v] / 64] |= Entry{1} << (level[v] % 64);
        }
    }
    std::uint32_t top = 0;  // levels in use
    std::uint32_t length = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        // Only positions before p are in the levels yet.
        const std::size_t used = p / 64 + 1;
        const Entry* first = prefixes + static_cast<std::size_t>(coords[p]) * words;
        for (std::size_t w = 0; w < used; ++w) dominated[w] = first[w];
        for (std::size_t j = 1; j < c; ++j) {
            const Entry* prefix = prefixes + (j * (n + 1) + coords[j * n + p]) * words;
            for (std::size_t w = 0; w < used; ++w) dominated[w] &= prefix[w];
        }
        const auto meets = [&](std::uint32_t l) {
            const Entry* set = levels + static_cast<std::size_t>(l) * words;
            Entry any = 0;
            for (std::size_t w = 0; w < used; ++w) any |= set[w] & dominated[w];
            return any != 0;
        };
        std::uint32_t lo = 0;
        std::uint32_t hi = top;
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (meets(mid)) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        const std::uint32_t up = lo + 1;
        if (up > top) {
            std::fill(levels + static_cast<std::size_t>(top) * words, levels + static_cast<std::size_t>(up) * words,
                      Entry{0});
            top = up;
        }
        for (std::uint32_t l = 0; l < up; ++l) levels[l * words + p / 64] |= Entry{1} << (p % 64);
        level[p] = up;
        length = std::max(length, up);
    }
    if (ends != nullptr) {
        for (std::uint32_t p = 0; p < n; ++p) ends[rows_by_p[p]] = level[p];
    }
    if (chain != nullptr) {
        write_chain(level, length, rows_by_p,
                    [coords, c, n](std::uint32_t q, std::uint32_t p) {
                        for (std::size_t j = 0; j < c; ++j) {
                            if (coords[j * n + q] >= coords[j * n + p]) return false;
                        }
                        return true;
                    },
                    *chain);
    }
    return length;
}

}  // namespace vgn::dominance_detail

namespace vgn {

std::uint64_t bit_chain_bytes(std::uint64_t n, std::size_t k) {
    if (k < 3 || n > kBitChainRows) return 0;
    const std::uint64_t words = (n + 63) / 64;
    return 4 * (k + 1) * n + 8 * ((k - 1) * (n + 1) + n + 1) * words;
}

}  // namespace vgn
