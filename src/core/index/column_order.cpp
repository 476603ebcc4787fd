// Ranking a column by a least-significant-digit radix sort of its values' integer images:
// a stable sort of rows listed in ascending order leaves tied values by row, so the result
// is the (value, row) order without comparing anything, in a few sequential passes.
#include "core/index/column_order.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <utility>

#include "core/types/assert.hpp"

namespace vgn {
namespace {

constexpr unsigned kDigitBits = 11;
constexpr unsigned kBuckets = 1U << kDigitBits;
constexpr unsigned kPasses = (64 + kDigitBits - 1) / kDigitBits;
// Below this many rows a comparison sort is cheaper than clearing the radix counts.
constexpr std::uint64_t kRadixRows = 2048;

unsigned digit(std::uint64_t key, unsigned pass) {
    return static_cast<unsigned>(key >> (pass * kDigitBits)) & (kBuckets - 1);
}

// Sorts keys[0, n) with rows[0, n) alongside; the result lands in whichever buffer the
// last pass wrote, which the return value names (true: the spare ones).
bool radix_sort(std::uint64_t* keys, std::uint64_t* spare_keys, std::uint32_t* rows, std::uint32_t* spare_rows,
                std::uint64_t n) {
    auto counts = std::make_unique<std::array<std::uint32_t, kBuckets>[]>(kPasses);
    for (unsigned p = 0; p < kPasses; ++p) counts[p].fill(0);
    for (std::uint64_t i = 0; i < n; ++i) {
        for (unsigned p = 0; p < kPasses; ++p) ++counts[p][digit(keys[i], p)];
    }
    bool in_spare = false;
    for (unsigned p = 0; p < kPasses; ++p) {
        // A digit that every key shares moves nothing.
        if (counts[p][digit(keys[0], p)] == n) continue;
        std::uint32_t start = 0;
        for (unsigned b = 0; b < kBuckets; ++b) start += std::exchange(counts[p][b], start);
        std::uint64_t* to_keys = in_spare ? keys : spare_keys;
        std::uint32_t* to_rows = in_spare ? rows : spare_rows;
        const std::uint64_t* from_keys = in_spare ? spare_keys : keys;
        const std::uint32_t* from_rows = in_spare ? spare_rows : rows;
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint32_t place = counts[p][digit(from_keys[i], p)]++;
            to_keys[place] = from_keys[i];
            to_rows[place] = from_rows[i];
        }
        in_spare = !in_spare;
    }
    return in_spare;
}

}  // namespace

std::uint64_t order_key(double value) {
    if (value == 0.0) value = 0.0;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

std::uint64_t sort_column(const double* column, std::uint64_t n, std::uint32_t* order, std::uint32_t* spare,
                          std::vector<std::uint64_t>& keys) {
    VGN_ASSERT(n <= ~std::uint32_t{0}, "a sorted column's rows fit in 32 bits");
    keys.resize(2 * n);
    std::uint64_t valued = 0;
    for (std::uint64_t r = 0; r < n; ++r) {
        if (std::isnan(column[r])) continue;
        keys[valued] = order_key(column[r]);
        order[valued] = static_cast<std::uint32_t>(r);
        ++valued;
    }
    if (valued < kRadixRows) {
        // (key, row) pairs: ties by row, as the radix sort leaves them.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs(valued);
        for (std::uint64_t k = 0; k < valued; ++k) pairs[k] = {keys[k], order[k]};
        std::sort(pairs.begin(), pairs.end());
        for (std::uint64_t k = 0; k < valued; ++k) std::tie(keys[k], order[k]) = pairs[k];
    } else if (radix_sort(keys.data(), keys.data() + n, order, spare, valued)) {
        std::copy(keys.begin() + static_cast<std::ptrdiff_t>(n), keys.begin() + static_cast<std::ptrdiff_t>(n + valued),
                  keys.begin());
        std::copy(spare, spare + valued, order);
    }
    std::uint64_t tail = valued;
    for (std::uint64_t r = 0; r < n && tail < n; ++r) {
        if (std::isnan(column[r])) order[tail++] = static_cast<std::uint32_t>(r);
    }
    return valued;
}

}  // namespace vgn
