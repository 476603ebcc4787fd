// The depth-first search loop shared by every search (sequential, on the pool, split
// across processes), over any engine's workspace (engine_workspace.hpp).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/engines/engine_workspace.hpp"
#include "core/runtime/output.hpp"
#include "core/engines/mining_types.hpp"
#include "core/types/datatypes.hpp"

namespace vgn {

inline void trace(std::uint64_t depth, const std::string& text) {
    std::string line(2 * depth, ' ');
    line += text;
    write_progress_line(line);
}

// Read strictly, or with no NaN in the table, every relation is a partial order and a
// pattern's support can only shrink as it grows. Then the items of Q - P added in
// ascending order lead from any recorded P below a closed Q to Q, so the search first
// meets Q along the path whose added items ascend: below a node, the items under its
// largest generator only reach patterns met before, and distinct subtrees share nothing.
// The search passed its caller's limit of patterns: how far it got, for the message.
inline std::unexpected<Error> pattern_limit_error(const SearchProgress& progress) {
    return fail(ErrorKind::PatternLimit, "the search found more than " + std::to_string(progress.max_patterns) +
                                             " patterns, after testing " +
                                             std::to_string(progress.candidates.load(std::memory_order_relaxed)) +
                                             " candidates");
}

inline bool supports_shrink(const ItemIndex& index) {
    return index.strict || std::none_of(index.attribute_has_nan.begin(), index.attribute_has_nan.end(),
                                        [](std::uint8_t has_nan) { return has_nan != 0; });
}

// Only one orientation of a pattern is mined: the one whose smallest code is an increase.
inline bool is_canonical(const Pattern& pattern, std::uint64_t item) {
    const std::uint64_t smallest = pattern.empty() ? item : std::min(pattern.front(), item);
    return (smallest & 1U) == 0;
}

// The first item worth trying below a node with these generators when supports shrink.
inline std::uint64_t ascending_start(const Pattern& generators) {
    return generators.empty() ? 0 : generators.back() + 1;
}

// Whether every two-item sub-pattern {j, item} of the candidate reaches the threshold.
inline bool within_pair_bounds(const PairBounds& bounds, const Pattern& pattern, std::uint64_t item,
                               std::uint64_t threshold) {
    for (std::uint64_t code : pattern) {
        if (bounds.bound(code, item) < threshold) return false;
    }
    return true;
}

// One level of the explicit stack: a recorded pattern, its generators, the next item to
// try on it, and the items known to miss the threshold with it (a bit per code).
struct SearchLevel {
    Pattern pattern;
    Pattern generators;
    std::uint64_t next_item = 0;
    std::vector<std::uint64_t> below_threshold;

    bool misses(std::uint64_t item) const { return (below_threshold[item / 64] >> (item % 64) & 1U) != 0; }
    void note_miss(std::uint64_t item) { below_threshold[item / 64] |= std::uint64_t{1} << (item % 64); }
};

// Per-thread search state: the engine's workspace plus the stack levels and scratch
// patterns, reused from candidate to candidate.
template <EngineWorkspace Workspace>
struct SearchState {
    Workspace engine;
    std::vector<SearchLevel> levels;
    Pattern candidate;
    Pattern closed;
    Pattern generators;

    Status prepare(const MiningContext& context) {
        const std::uint64_t codes = 2 * context.num_attributes;
        candidate.reserve(codes + 1);
        closed.reserve(codes + 1);
        generators.reserve(codes + 1);
        return engine.prepare(context);
    }

    Status ensure_level(std::uint64_t level, std::uint64_t codes) {
        if (auto status = engine.ensure_level(level); !status) return status;
        while (levels.size() <= level) {
            levels.emplace_back();
            levels.back().pattern.reserve(codes + 1);
            levels.back().generators.reserve(codes + 1);
            levels.back().below_threshold.assign((codes + 63) / 64, 0);
        }
        return {};
    }
};

// One search state per slot of a pool loop, prepared on the slot's first task (a slot
// runs one task at a time).
template <EngineWorkspace Workspace>
class SlotStates {
public:
    SlotStates(const MiningContext& context, std::uint64_t slots) : context_(context), states_(slots) {}

    Result<SearchState<Workspace>*> at(std::uint64_t slot) {
        if (!states_[slot]) {
            auto state = std::make_unique<SearchState<Workspace>>();
            if (auto prepared = state->prepare(context_); !prepared) return fail(std::move(prepared.error()));
            states_[slot] = std::move(state);
        }
        return states_[slot].get();
    }
    void clear() { states_.clear(); }

private:
    const MiningContext& context_;
    std::vector<std::unique_ptr<SearchState<Workspace>>> states_;
};

// The search with an explicit stack (worker threads have small stacks) below `root`
// (null: the empty pattern). The policy decides when to stop, which closed patterns are
// new, what recording does and whether the search goes below a recorded pattern. At the
// root only the items in [first_item, end_item) are tried.
template <EngineWorkspace Workspace, SearchPolicy Policy>
Status search(SearchState<Workspace>& state, const MiningContext& context, const Node* root,
              std::uint64_t root_depth, Policy& policy, std::uint64_t first_item = 0,
              std::uint64_t end_item = ~std::uint64_t{0}) {
    const std::uint64_t num_codes = 2 * context.num_attributes;
    if (num_codes == 0) return {};
    if (auto status = state.ensure_level(0, num_codes); !status) return status;
    if (auto status = state.engine.load_root(root, context); !status) return status;
    if (root != nullptr) {
        state.levels[0].pattern = root->pattern;
        state.levels[0].generators = root->generators;
    } else {
        state.levels[0].pattern.clear();
        state.levels[0].generators.clear();
    }
    state.levels[0].next_item = first_item;
    std::fill(state.levels[0].below_threshold.begin(), state.levels[0].below_threshold.end(), 0);
    const std::uint64_t root_end = std::min(end_item, num_codes);
    std::uint64_t top = 0;
    const bool verbose = context.verbose;
    SearchProgress* progress = context.progress;
    const PairBounds* bounds = context.pair_bounds != nullptr && !context.pair_bounds->empty() ? context.pair_bounds
                                                                                              : nullptr;
    // Misses are inherited only where supports shrink as patterns grow. A NaN makes its
    // column's relation cyclic in the default reading, and there a larger pattern may hold
    // on a longer chain.
    const bool inherit_misses = supports_shrink(context.item_index);
    while (true) {
        const std::uint64_t level = top;
        if (state.levels[level].next_item >= (level == 0 ? root_end : num_codes)) {
            if (level == 0) return {};
            --top;
            continue;
        }
        const std::uint64_t item = state.levels[level].next_item++;
        // Grown before any reference into the levels is taken.
        if (auto status = state.ensure_level(level + 1, num_codes); !status) return status;
        const Pattern& pattern = state.levels[level].pattern;
        const auto place = std::lower_bound(pattern.begin(), pattern.end(), item);
        if (place != pattern.end() && *place == item) continue;
        if (auto status = policy.check(); !status) return status;
        if (!is_canonical(pattern, item)) continue;
        // A pair cannot rise and fall in the same column: that candidate holds nowhere.
        if (std::binary_search(pattern.begin(), pattern.end(), item ^ 1U)) continue;
        // The pairs of a pattern are among those of every pattern it contains, so an item that
        // missed the threshold with a pattern above this one misses it here too.
        if (inherit_misses && state.levels[level].misses(item)) continue;
        if (bounds != nullptr && !within_pair_bounds(*bounds, pattern, item, context.threshold)) {
            if (inherit_misses) state.levels[level].note_miss(item);
            continue;
        }

        if (progress != nullptr) progress->candidates.fetch_add(1, std::memory_order_relaxed);
        const Pattern& generators = state.levels[level].generators;
        const auto support = state.engine.measure(level, pattern, generators, item, context);
        if (!support) {
            if (inherit_misses) state.levels[level].note_miss(item);
            continue;
        }

        state.candidate.assign(pattern.begin(), place);
        state.candidate.push_back(item);
        state.candidate.insert(state.candidate.end(), place, pattern.end());
        const std::uint64_t depth = root_depth + level;
        if (verbose) {
            trace(depth, "Testing " + codes_text(pattern) + " + " + std::to_string(item) +
                             ": support=" + std::to_string(*support) +
                             " (threshold=" + std::to_string(context.threshold) + ")");
        }
        if (state.engine.close(level, state.candidate, item, context, state.closed, !verbose)) {
            if (verbose) trace(depth, "Skipping " + codes_text(state.closed) + " (should be found from smaller item)");
            continue;
        }
        if (!policy.is_new(state.closed)) {
            if (verbose) trace(depth, "Skipping " + codes_text(state.closed) + " (duplicate)");
            continue;
        }
        state.generators.assign(generators.begin(), generators.end());
        state.generators.insert(std::upper_bound(state.generators.begin(), state.generators.end(), item), item);
        if (progress != nullptr && (context.distinct == nullptr || context.distinct->count(state.closed))) {
            const std::uint64_t recorded = progress->patterns.fetch_add(1, std::memory_order_relaxed) + 1;
            if (recorded > progress->max_patterns) return pattern_limit_error(*progress);
        }
        policy.record(state.closed, state.generators, *support, depth);
        if (!policy.descends()) continue;
        SearchLevel& below = state.levels[level + 1];
        below.pattern.assign(state.closed.begin(), state.closed.end());
        below.generators.assign(state.generators.begin(), state.generators.end());
        below.next_item = policy.first_item(state.generators);
        std::copy(state.levels[level].below_threshold.begin(), state.levels[level].below_threshold.end(),
                  below.below_threshold.begin());
        top = level + 1;
    }
}

}  // namespace vgn
