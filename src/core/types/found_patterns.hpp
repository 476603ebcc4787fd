// The closed patterns a search found, as flat arrays (no container per pattern), and a
// set of indexes into them that finds a pattern by its codes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>
#include "core/types/error.hpp"
#include "core/types/flat_array.hpp"

namespace vgn {

// Item codes are stored in 32 bits: a table of more than this many attributes has codes
// that do not fit (and could not be loaded anyway: one row alone takes 16 GiB).
inline constexpr std::uint64_t kMostAttributes = std::uint64_t{1} << 31;

// MemoryError for a table too wide for 32-bit item codes.
Status check_attribute_count(std::uint64_t num_attributes);

// Pattern i holds codes[offsets[i] .. offsets[i + 1]) (ascending) and has supports[i].
struct FoundPatterns {
    FlatArray<std::uint32_t> codes;
    FlatArray<std::uint64_t> offsets{0};  // size() + 1 entries
    FlatArray<std::uint64_t> supports;

    std::uint64_t size() const { return supports.size(); }
    bool empty() const { return supports.empty(); }
    std::span<const std::uint32_t> pattern(std::uint64_t i) const {
        return {codes.data() + offsets[i], codes.data() + offsets[i + 1]};
    }
    // Codes below 2 * kMostAttributes (check_attribute_count holds for the table).
    void add(std::span<const std::uint64_t> pattern, std::uint64_t support);
    void add(std::span<const std::uint32_t> pattern, std::uint64_t support);
    // Room for `patterns` more patterns of `codes` codes in all.
    void reserve_more(std::uint64_t patterns, std::uint64_t codes);
    // Hands the memory back (a moved-from or cleared list is empty again).
    void release();
};

// A run of consecutive patterns of one list of BranchesFound: what one branch found.
struct FoundRange {
    std::uint64_t list = 0;
    std::uint64_t first = 0;
    std::uint64_t end = 0;  // first == end: nothing
};

// What the branches of a split search found: a few lists (one per thread that searched
// them, each branch's patterns consecutive in one of them), so that no branch holds a
// list of its own, and per branch its range. With generators kept, generators[l] holds
// pattern by pattern the generators of lists[l] (their supports left 0).
struct BranchesFound {
    std::vector<FoundPatterns> lists;
    std::vector<FoundPatterns> generators;  // empty when not kept
    std::vector<FoundRange> branches;
};

// A set of patterns of one FoundPatterns, kept as their indexes (open addressing): the
// codes are hashed and compared where the list holds them, so a member costs one slot.
// The list must outlive the set and keep the patterns it indexes.
class FoundPatternSet {
public:
    explicit FoundPatternSet(const FoundPatterns& list) : list_(list) {}

    bool contains(std::span<const std::uint64_t> pattern) const;
    bool contains(std::span<const std::uint32_t> pattern) const;
    // Adds pattern `index` of the list, which the set must not hold yet.
    void insert(std::uint64_t index);

private:
    template <class Code>
    bool find(std::span<const Code> pattern) const;
    void grow();

    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    const FoundPatterns& list_;
    FlatArray<std::uint64_t> slots_;  // a power of two of them, or none
    std::uint64_t members_ = 0;
};

}  // namespace vgn
