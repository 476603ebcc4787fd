// Gradual items, their codes and texts, and pattern results.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vgn {

enum class Variation : std::uint8_t { Increase = 0, Decrease = 1 };

inline Variation variation_from_bit(std::uint64_t bit) {
    return (bit & 1U) != 0 ? Variation::Decrease : Variation::Increase;
}
inline std::uint64_t variation_value(Variation variation) {
    return static_cast<std::uint64_t>(variation);
}
inline char variation_sign(Variation variation) {
    return variation == Variation::Increase ? '+' : '-';
}

struct GradualItem {
    std::uint64_t attribute_index = 0;
    Variation variation = Variation::Increase;
    friend bool operator==(const GradualItem&, const GradualItem&) = default;
};

// attribute_index * 2 + variation, modulo 2^64 (an index of 2^63 or more loses its top bit).
inline std::uint64_t item_code(const GradualItem& item) {
    return item.attribute_index * 2U + variation_value(item.variation);
}
inline GradualItem item_from_code(std::uint64_t code) {
    return GradualItem{code >> 1U, variation_from_bit(code)};
}

// 1-based attribute number followed by its sign, e.g. "3-".
std::string item_text(const GradualItem& item);

// SipHash-1-3 (zero key) over the index and the variation value, each as 8
// little-endian bytes; -1 is mapped to -2 as Python requires of hashes.
std::int64_t item_hash(const GradualItem& item);
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const unsigned char* data, std::size_t length);

struct GradualPatternResult {
    std::vector<GradualItem> items;
    std::uint64_t support = 0;
    std::vector<std::uint64_t> item_codes;  // item_codes[i] == item_code(items[i])
};

GradualPatternResult make_pattern_result(std::vector<GradualItem> items, std::uint64_t support);
GradualPatternResult pattern_result_from_codes(const std::vector<std::uint64_t>& codes, std::uint64_t support);
GradualPatternResult pattern_result_from_codes(std::span<const std::uint32_t> codes, std::uint64_t support);

// Item codes as a list, "[0, 3]" or "[]".
std::string codes_text(const std::vector<std::uint64_t>& codes);

// "{1+, 3-}, sup=5"
std::string result_text(const GradualPatternResult& result);
// The same text for a pattern given by its item codes.
std::string pattern_text(std::span<const std::uint64_t> codes, std::uint64_t support);

}  // namespace vgn
