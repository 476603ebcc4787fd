// Item codes, item and result texts, and the item hash.
#include "core/types/datatypes.hpp"

#include <cstring>

namespace vgn {

std::string item_text(const GradualItem& item) {
    std::string text = std::to_string(item.attribute_index + 1U);
    text += variation_sign(item.variation);
    return text;
}

namespace {

// bits must lie between 1 and 63, since a shift by 64 is undefined; the callers pass 13 to 32.
constexpr std::uint64_t rotate_left(std::uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    // One SipHash round. The statements depend on each other's results, so their order is part of
    // the hash.
    void round() {
        v0 += v1; v1 = rotate_left(v1, 13); v1 ^= v0; v0 = rotate_left(v0, 32);
        v2 += v3; v3 = rotate_left(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotate_left(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotate_left(v1, 17); v1 ^= v2; v2 = rotate_left(v2, 32);
    }
};

// Starts at the highest byte and shifts it up, which gives the same value on any host byte order:
// bytes 1, 2 and six zeros load as 0x0201.
std::uint64_t load_le64(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

void store_le64(unsigned char* bytes, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const unsigned char* data, std::size_t length) {
    // The standard SipHash start values, mixed with the key; another constant would change every
    // hash.
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    // Bytes covered by full 8-byte blocks. For length 11 this is 8, which leaves three bytes for
    // the last block.
    const std::size_t whole = length - length % 8;
    for (std::size_t offset = 0; offset < whole; offset += 8) {
        const std::uint64_t block = load_le64(data + offset);
        s.v3 ^= block;
        s.round();
        s.v0 ^= block;
    }
    // The low byte of the length takes the top byte and the at most seven left-over bytes go below
    // it, so they never overlap. A last block is mixed in even when nothing is left over, as with
    // the 16 bytes of item_hash.
    std::uint64_t last = static_cast<std::uint64_t>(length & 0xff) << 56;
    for (std::size_t i = 0; i < length % 8; ++i) last |= static_cast<std::uint64_t>(data[whole + i]) << (8 * i);
    s.v3 ^= last;
    s.round();
    s.v0 ^= last;
    // Marks the end of the input before the three closing rounds, the 3 in SipHash-1-3; each block
    // above gets one round.
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::int64_t item_hash(const GradualItem& item) {
    // The two stores fill all 16 bytes, so the hash never reads an unset one.
    unsigned char bytes[16];
    store_le64(bytes, item.attribute_index);
    store_le64(bytes + 8, variation_value(item.variation));
    const auto hash = static_cast<std::int64_t>(siphash13(0, 0, bytes, sizeof bytes));
    return hash == -1 ? -2 : hash;
}

GradualPatternResult make_pattern_result(std::vector<GradualItem> items, std::uint64_t support) {
    GradualPatternResult result;
    result.item_codes.reserve(items.size());
    // The codes are taken before the items are moved into the result, because the vector is empty
    // or unspecified after that.
    for (const GradualItem& item : items) result.item_codes.push_back(item_code(item));
    result.items = std::move(items);
    result.support = support;
    return result;
}

// Splitting a code and joining it again gives the same code (5 becomes index 2 with Decrease, then
// 2 * 2 + 1), so item_codes ends up equal to codes.
GradualPatternResult pattern_result_from_codes(const std::vector<std::uint64_t>& codes, std::uint64_t support) {
    std::vector<GradualItem> items;
    items.reserve(codes.size());
    for (std::uint64_t code : codes) items.push_back(item_from_code(code));
    return make_pattern_result(std::move(items), support);
}

// Fills both vectors in one pass, widening each code to 64 bits, and so keeps items and item_codes
// in step without make_pattern_result.
GradualPatternResult pattern_result_from_codes(std::span<const std::uint32_t> codes, std::uint64_t support) {
    GradualPatternResult result;
    result.items.reserve(codes.size());
    result.item_codes.reserve(codes.size());
    for (std::uint32_t code : codes) {
        result.items.push_back(item_from_code(code));
        result.item_codes.push_back(code);
    }
    result.support = support;
    return result;
}

// Builds the text straight from the codes, with no result object: codes 0 and 5 with support 5
// give "{1+, 3-}, sup=5". Its format has to stay equal to that of result_text.
std::string pattern_text(std::span<const std::uint64_t> codes, std::uint64_t support) {
    std::string text = "{";
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i > 0) text += ", ";
        text += item_text(item_from_code(codes[i]));
    }
    text += "}, sup=";
    text += std::to_string(support);
    return text;
}

// Reads the items and not item_codes; a result without items gives "{}" before its support.
std::string result_text(const GradualPatternResult& result) {
    std::string text = "{";
    for (std::size_t i = 0; i < result.items.size(); ++i) {
        if (i > 0) text += ", ";
        text += item_text(result.items[i]);
    }
    text += "}, sup=";
    text += std::to_string(result.support);
    return text;
}

std::string codes_text(const std::vector<std::uint64_t>& codes) {
    std::string text = "[";
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(codes[i]);
    }
    text += "]";
    return text;
}

}  // namespace vgn
