// Flat pattern lists and the index sets over them.
#include "core/types/found_patterns.hpp"

#include <algorithm>
#include <bit>

#include "core/types/assert.hpp"

namespace vgn {
namespace {

// FNV-1a over the code values, then a full mix: the slot is taken from the top bits,
// and codes are small numbers that FNV alone leaves in the low ones.
template <class Code>
std::uint64_t pattern_hash(std::span<const Code> pattern) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (Code code : pattern) {
        // Codes are widened before mixing, so a 32-bit stored pattern and a 64-bit query with
        // equal values get the same hash.
        hash ^= static_cast<std::uint64_t>(code);
        hash *= 0x100000001b3ULL;
    }
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ULL;
    return hash ^ (hash >> 33);
}

template <class Code>
bool same_codes(std::span<const std::uint32_t> stored, std::span<const Code> pattern) {
    // The four-iterator form also compares lengths, so a prefix of a stored pattern does not match
    // it.
    return std::equal(stored.begin(), stored.end(), pattern.begin(), pattern.end(),
                      [](std::uint32_t a, Code b) { return static_cast<std::uint64_t>(a) == static_cast<std::uint64_t>(b); });
}

}  // namespace

Status check_attribute_count(std::uint64_t num_attributes) {
    // With exactly 2^31 attributes the largest code is 2 * (2^31 - 1) + 1 = 2^32 - 1, which still
    // fits.
    if (num_attributes > kMostAttributes) {
        return fail(ErrorKind::MemoryError, "a table of more than 2**31 attributes cannot be mined");
    }
    return {};
}

void FoundPatterns::add(std::span<const std::uint64_t> pattern, std::uint64_t support) {
    for (std::uint64_t code : pattern) {
        VGN_ASSERT(code <= 0xFFFFFFFFULL, "an item code fits in 32 bits");
        codes.push_back(static_cast<std::uint32_t>(code));
    }
    // Each end offset is also the next pattern's start: adding {0, 3} and then {5} gives offsets
    // 0, 2, 3.
    offsets.push_back(codes.size());
    supports.push_back(support);
}

void FoundPatterns::add(std::span<const std::uint32_t> pattern, std::uint64_t support) {
    codes.append(pattern.begin(), pattern.end());
    offsets.push_back(codes.size());
    supports.push_back(support);
}

void FoundPatterns::reserve_more(std::uint64_t patterns, std::uint64_t more_codes) {
    codes.reserve(codes.size() + more_codes);
    offsets.reserve(offsets.size() + patterns);
    supports.reserve(supports.size() + patterns);
}

void FoundPatterns::release() {
    codes = {};
    // The leading 0 must stay, as it is the start of the next pattern added.
    offsets = {0};
    supports = {};
}

template <class Code>
bool FoundPatternSet::find(std::span<const Code> pattern) const {
    // Without slots the mask would wrap around and the probe would read outside the array.
    if (slots_.empty()) return false;
    const std::uint64_t mask = slots_.size() - 1;
    // For 16 slots the shift is 60, leaving the top four hash bits as a start slot from 0 to 15.
    const int shift = 64 - std::countr_zero(slots_.size());
    for (std::uint64_t at = pattern_hash(pattern) >> shift;; at = (at + 1) & mask) {
        const std::uint64_t member = slots_[at];
        // Members are never removed, so an empty slot proves that the pattern was not placed
        // further along; insert keeps some slots empty, which ends the loop.
        if (member == kEmpty) return false;
        if (same_codes(list_.pattern(member), pattern)) return true;
    }
}

bool FoundPatternSet::contains(std::span<const std::uint64_t> pattern) const { return find(pattern); }
bool FoundPatternSet::contains(std::span<const std::uint32_t> pattern) const { return find(pattern); }

void FoundPatternSet::insert(std::uint64_t index) {
    VGN_ASSERT(index < list_.size() && !contains(list_.pattern(index)), "a pattern of the list, not in the set yet");
    // At most 3/4 full, so that a probe ends soon.
    if (4 * (members_ + 1) > 3 * slots_.size()) grow();
    // Mask and shift are taken after the possible grow, which changes the slot count. With 16
    // slots the 13th member triggers it (52 > 48).
    const std::uint64_t mask = slots_.size() - 1;
    const int shift = 64 - std::countr_zero(slots_.size());
    std::uint64_t at = pattern_hash(list_.pattern(index)) >> shift;
    while (slots_[at] != kEmpty) at = (at + 1) & mask;
    slots_[at] = index;
    ++members_;
}

void FoundPatternSet::grow() {
    FlatArray<std::uint64_t> old = std::move(slots_);
    slots_ = {};
    // Starting at 16 and doubling keeps the count a power of two, which the mask and shift rely
    // on.
    slots_.assign(std::max<std::size_t>(16, 2 * old.size()), kEmpty);
    const std::uint64_t mask = slots_.size() - 1;
    const int shift = 64 - std::countr_zero(slots_.size());
    for (std::uint64_t member : old) {
        if (member == kEmpty) continue;
        // Slots hold only indexes, so each hash is recomputed from the list; members are distinct,
        // so no codes need comparing.
        std::uint64_t at = pattern_hash(list_.pattern(member)) >> shift;
        while (slots_[at] != kEmpty) at = (at + 1) & mask;
        slots_[at] = member;
    }
}

}  // namespace vgn
