// Pairs, supports and chains of given patterns over an index of bit relations.
#include "core/engines/relations/relation_measures.hpp"

#include <algorithm>
#include <bit>

#include "core/types/assert.hpp"

namespace vgn {
namespace {

// The bits set in every one of `relations`, word by word, without storing their
// intersection: one read of each relation and no write.
[[gnu::always_inline]] inline std::uint64_t common_bits(const std::vector<const std::uint64_t*>& relations,
                                                       std::uint64_t words) {
    std::uint64_t pairs = 0;
    for (std::uint64_t word = 0; word < words; ++word) {
        std::uint64_t bits = relations[0][word];
        for (std::size_t k = 1; k < relations.size(); ++k) bits &= relations[k][word];
        pairs += static_cast<std::uint64_t>(std::popcount(bits));
    }
    return pairs;
}

// The build targets plain x86-64, whose std::popcount is a dozen instructions; every
// x86-64 processor made since 2008 counts a word in one, and the count of a long pattern
// is mostly counting.
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("popcnt")]] std::uint64_t common_bits_popcnt(const std::vector<const std::uint64_t*>& relations,
                                                           std::uint64_t words) {
    return common_bits(relations, words);
}
bool has_popcnt() {
    static const bool supported = __builtin_cpu_supports("popcnt");
    return supported;
}
#endif

[[maybe_unused]] bool every_item_related(const ItemIndex& index, std::span<const std::uint64_t> pattern) {
    return std::all_of(pattern.begin(), pattern.end(), [&](std::uint64_t code) { return index.has_relation(code); });
}

}  // namespace

Result<std::uint64_t> RelationMeasures::concordant_pairs(const ItemIndex& index, std::span<const std::uint64_t> pattern) {
    VGN_ASSERT(!pattern.empty() && every_item_related(index, pattern), "the relation engine's index keeps every relation");
    relations_.clear();
    for (std::uint64_t code : pattern) relations_.push_back(index.relation(code));
    const std::uint64_t words = index.num_rows * index.words_per_row;
#if defined(__x86_64__) && defined(__GNUC__)
    if (has_popcnt()) return common_bits_popcnt(relations_, words);
#endif
    return common_bits(relations_, words);
}

Result<std::uint64_t> RelationMeasures::support(const ItemIndex& index, std::span<const std::uint64_t> pattern) {
    VGN_ASSERT(every_item_related(index, pattern), "the relation engine's index keeps every relation");
    return relation_.support(index, pattern);
}

Result<std::vector<std::uint32_t>> RelationMeasures::longest_chain(const ItemIndex& index,
                                                                   std::span<const std::uint64_t> pattern) {
    VGN_ASSERT(every_item_related(index, pattern), "the relation engine's index keeps every relation");
    return relation_.longest_chain(index, pattern);
}

}  // namespace vgn
