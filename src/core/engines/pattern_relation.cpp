// A pattern's pairs as one relation: built, counted, and walked for its longest chain.
#include "core/engines/pattern_relation.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "core/types/assert.hpp"

namespace vgn {
namespace {

// One longest path of `relation` once `lengths` holds, for every row, the rows on the
// longest path from it (longest_path_or_zero): from a row of the largest length, each
// step to a successor whose length is one less.
std::vector<std::uint32_t> path_from_lengths(const SupportRelation& relation, const std::vector<std::uint32_t>& lengths,
                                             std::uint64_t longest) {
    std::vector<std::uint32_t> path;
    if (longest == 0) return path;
    path.reserve(longest);
    auto node = static_cast<std::uint32_t>(
        std::find(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(relation.rows), longest) -
        lengths.begin());
    path.push_back(node);
    while (lengths[node] > 1) {
        const std::uint32_t wanted = lengths[node] - 1;
        const std::uint64_t* row = relation.row(node);
        std::uint64_t next = relation.rows;
        for (std::uint64_t w = 0; w < relation.words && next == relation.rows; ++w) {
            for (std::uint64_t bits = row[w]; bits != 0; bits &= bits - 1) {
                const std::uint64_t t = w * kWordBits + static_cast<std::uint64_t>(__builtin_ctzll(bits));
                if (lengths[t] == wanted) {
                    next = t;
                    break;
                }
            }
        }
        node = static_cast<std::uint32_t>(next);
        path.push_back(node);
    }
    return path;
}

}  // namespace

Result<bool> PatternRelation::build(const ItemIndex& index, std::span<const std::uint64_t> pattern) {
    VGN_ASSERT(std::any_of(pattern.begin(), pattern.end(), [&](std::uint64_t code) { return index.has_relation(code); }),
               "a pattern measured on relations has an item that keeps its relation");
    if (!allocated_) {
        if (auto status = allocate_support_relation(relation_, index.num_rows); !status) return fail(std::move(status.error()));
        if (auto status = allocate_chain_scratch(chain_, index.num_rows); !status) return fail(std::move(status.error()));
        allocated_ = true;
    }
    const SupportRelation* parent = nullptr;
    bool any = true;
    for (std::uint64_t code : pattern) {
        if (!index.has_relation(code)) continue;
        any = intersect_relations(parent, index.relation(code), relation_) && any;
        parent = &relation_;
    }
    for (std::uint64_t code : pattern) {
        if (any && !index.has_relation(code)) any = restrict_to_rank_order(relation_, index.rank(code));
    }
    return any;
}

Result<std::uint64_t> PatternRelation::concordant_pairs(const ItemIndex& index, std::span<const std::uint64_t> pattern) {
    auto any = build(index, pattern);
    if (!any) return fail(std::move(any.error()));
    if (!*any) return std::uint64_t{0};
    std::uint64_t pairs = 0;
    for (std::uint64_t r = relation_.first_row; r < relation_.end_row; ++r) {
        if (!relation_.row_holds_bits(r)) continue;
        const std::uint64_t* row = relation_.row(r);
        for (std::uint64_t w = 0; w < relation_.words; ++w) pairs += static_cast<std::uint64_t>(std::popcount(row[w]));
    }
    return pairs;
}

Result<std::uint64_t> PatternRelation::support(const ItemIndex& index, std::span<const std::uint64_t> pattern) {
    auto any = build(index, pattern);
    if (!any) return fail(std::move(any.error()));
    if (!*any) return std::uint64_t{1};  // no pair: any one row is the longest chain
    const bool transitive = index.strict || std::none_of(pattern.begin(), pattern.end(),
                                                         [&](std::uint64_t code) { return column_has_nan(index, code); });
    if (!transitive) return longest_path_or_zero(relation_, chain_);
    // Every item's relation holds the pattern's pairs, so the first item's order is a
    // topological order of them (walked from the top for an increase).
    const std::uint64_t first = pattern.front();
    return longest_chain_transitive(relation_, index.order_of_attribute(first / 2), (first & 1U) == 0, chain_);
}

Result<std::vector<std::uint32_t>> PatternRelation::longest_chain(const ItemIndex& index,
                                                                  std::span<const std::uint64_t> pattern) {
    auto any = build(index, pattern);
    if (!any) return fail(std::move(any.error()));
    if (!*any) return std::vector<std::uint32_t>{0};  // no pair: any one row is the longest chain
    // Any relation (a cycle is possible through NaN read in table order): the rows' longest
    // path, as the support counts it.
    const std::uint64_t longest = longest_path_or_zero(relation_, chain_);
    return path_from_lengths(relation_, chain_.lengths, longest);
}

}  // namespace vgn
