// VGN_ASSERT: a precondition a header states, checked in the sanitizer build (VGN_CHECKED)
// and compiled out in Release, where the callers are trusted to keep it; and the
// predicates those checks share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#ifdef VGN_CHECKED
#include <cstdio>
#include <cstdlib>

#define VGN_ASSERT(condition, message)                                                              \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            std::fprintf(stderr, "%s:%d: precondition %s failed: %s\n", __FILE__, __LINE__,         \
                         #condition, message);                                                      \
            std::abort();                                                                           \
        }                                                                                           \
    } while (false)
#else
#define VGN_ASSERT(condition, message) ((void)0)
#endif

namespace vgn::preconditions {

// Whether every one of `orders` holds each of 0..n-1 once.
inline bool are_permutations(std::span<const std::uint32_t* const> orders, std::uint32_t n) {
    std::vector<std::uint8_t> seen(n);
    for (const std::uint32_t* order : orders) {
        std::fill(seen.begin(), seen.end(), 0);
        for (std::uint32_t row = 0; row < n; ++row) {
            if (order[row] >= n || seen[order[row]] != 0) return false;
            seen[order[row]] = 1;
        }
    }
    return true;
}

// Whether `values` rise strictly.
template <class T>
bool is_ascending(std::span<const T> values) {
    return std::adjacent_find(values.begin(), values.end(), std::greater_equal<T>()) == values.end();
}

// Whether the n entries from `first` and those from `second` share no address.
template <class A, class B>
bool are_apart(const A* first, const B* second, std::uint64_t n) {
    const auto* a = reinterpret_cast<const unsigned char*>(first);
    const auto* b = reinterpret_cast<const unsigned char*>(second);
    return std::less_equal<>()(a + n * sizeof(A), b) || std::less_equal<>()(b + n * sizeof(B), a);
}

}  // namespace vgn::preconditions
