/*
 * Keeps one support relation per depth of a thread's search. load_root fills level 0, measure
 * derives level + 1 from level and one item, and close tests the relation measure just left there.
 * prepare must run first, since it sets the row count that sizes the rest, and ensure_level must
 * have reached level + 1 before measure or close index into the stack.
 */
#include "core/engines/relations/relation_engine.hpp"

#include <limits>

#include "core/engines/closure.hpp"
#include "core/engines/relations/oracle.hpp"

namespace vgn {
namespace {

constexpr std::uint64_t kLevelsPerThread = 4;

}  // namespace

std::uint64_t RelationWorkspace::bytes(const MiningContext& context) {
    std::uint64_t total = 0;
    // The chain scratch keeps rows + 1 levels, hence the extra row and the extra copy: 1000 rows
    // give 1001 * 16 * 8 * 5 = 640640 bytes.
    if (!relation_bytes(context.item_index.num_rows + 1, kLevelsPerThread + 1, total)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return total;
}

Status RelationWorkspace::prepare(const MiningContext& context) {
    rows_ = context.item_index.num_rows;
    return allocate_chain_scratch(scratch_, rows_);
}

Status RelationWorkspace::ensure_level(std::uint64_t level) {
    while (supports_.size() <= level) {
        auto relation = std::make_unique<SupportRelation>();
        if (auto status = allocate_support_relation(*relation, rows_); !status) return status;
        supports_.push_back(std::move(relation));
        try {
            lengths_.emplace_back(rows_);
            lengths_known_.push_back(0);
        } catch (const std::bad_alloc&) {
            // Either push may have failed, so both vectors are cut back to stay in step; the loop
            // condition looks at supports_ alone.
            supports_.pop_back();
            lengths_.resize(supports_.size());
            return fail(ErrorKind::MemoryError, "");
        }
    }
    return {};
}

Status RelationWorkspace::load_root(const Node* root, const MiningContext& context) {
    if (auto status = ensure_level(0); !status) return status;
    empty_root_ = root == nullptr || root->generators.empty();
    lengths_known_[0] = 0;
    if (empty_root_) return {};
    SupportRelation& relation = *supports_[0];
    const SupportRelation* parent = nullptr;
    // The first generator is taken whole, as parent is still null; later ones are intersected in
    // place, level 0 being both input and output.
    for (std::uint64_t code : root->generators) {
        (void)intersect_relations(parent, context.item_index.relation(code), relation);
        parent = &relation;
    }
    return {};
}

std::optional<std::uint64_t> RelationWorkspace::measure(std::uint64_t level, const Pattern& pattern,
                                                        const Pattern&, std::uint64_t item,
                                                        const MiningContext& context) {
    // The candidate's relation lies inside this level's, so no row's chain can grow longer than it
    // is here.
    const std::uint32_t* bounds = lengths_known_[level] != 0 ? lengths_[level].data() : nullptr;
    auto support = support_oracle(pattern, item, relation_at(level), *supports_[level + 1], scratch_, context, bounds);
    // A candidate that reaches the threshold was measured to the end: its rows' lengths are
    // complete, and kept (by swapping buffers) for the candidates below it.
    lengths_known_[level + 1] = support && measured_as_chain(pattern, item, context.item_index) ? 1 : 0;
    if (lengths_known_[level + 1] != 0) std::swap(lengths_[level + 1], scratch_.lengths);
    return support;
}

bool RelationWorkspace::close(std::uint64_t level, const Pattern& candidate, std::uint64_t item,
                              const MiningContext& context, Pattern& closed, bool stop_early) {
    // Holds the candidate only until the next measure at this level overwrites it.
    const SupportRelation& support = *supports_[level + 1];
    const ItemIndex& index = context.item_index;
    return close_pattern(
        candidate, item, 2 * context.num_attributes,
        [&](std::uint64_t j) { return is_subrelation(support, index.relation(j)); }, closed, stop_early);
}

}  // namespace vgn
