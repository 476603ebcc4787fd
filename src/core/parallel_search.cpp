// The parallel search: the top of the tree split into branches, explored on the pool and
// merged in the sequential order.
#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "first_places.hpp"
#include "memory.hpp"
#include "order_engine.hpp"
#include "pool.hpp"
#include "relation_engine.hpp"
#include "search.hpp"
#include "search_loop.hpp"

namespace vgn {
namespace {

// One level below a branch root, without the duplicate rule (the merge applies it).
struct ExpandPolicy {
    pool::LoopControl& control;
    std::vector<Node>& children;

    Status check() {
        if (control.stopped()) return fail(ErrorKind::RuntimeError, "stopped");
        return {};
    }
    static bool is_new(const Pattern&) { return true; }
    void record(const Pattern& closed, const Pattern& generators, std::uint64_t support, std::uint64_t) {
        children.push_back({closed, generators, support});
    }
    static bool descends() { return false; }
};

// The whole search below a branch root, in pre-order.
// With supports that shrink, a branch walks ascending paths only and meets no pattern
// that another place records; otherwise the first place to record a pattern expands it.
struct BranchPolicy {
    pool::LoopControl& control;
    FirstPlaces& first_places;
    std::uint64_t place;
    std::vector<Node>& found;
    bool ascending;

    Status check() {
        if (control.stopped()) return fail(ErrorKind::RuntimeError, "stopped");
        return {};
    }
    bool is_new(const Pattern& closed) { return ascending || first_places.claim(closed, place); }
    void record(const Pattern& closed, const Pattern& generators, std::uint64_t support, std::uint64_t) {
        found.push_back({closed, generators, support});
    }
    static bool descends() { return true; }
};

// A place of the merge order: a recorded pattern, or a branch still to be explored
// (its root recorded, then everything found below it).
struct Place {
    Node root;
    bool is_empty_root = false;
    bool branch = false;
    std::uint64_t depth = 0;
    std::vector<Node> below;
};

constexpr std::uint64_t kMaxSplitRounds = 3;
constexpr std::uint64_t kBranchesPerThread = 32;

// What one thread's workspace is expected to hold: the order engine's scratch, or on
// relations a support relation per search level (a few levels deep on most branches).
constexpr std::uint64_t kRelationLevelsPerThread = 4;

std::uint64_t workspace_bytes(const MiningContext& context) {
    if (context.engine == Engine::Orders) return order_workspace_bytes(context);
    std::uint64_t bytes = 0;
    if (!relation_bytes(context.item_index.num_rows + 1, kRelationLevelsPerThread + 1, bytes)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return bytes;
}

// No more threads than the workspaces of half the memory still available can hold (at
// least one), so that threads add speed, not a swap storm or a MemoryError.
std::uint64_t threads_within_memory(const MiningContext& context, std::uint64_t threads) {
    const std::uint64_t per_thread = std::max<std::uint64_t>(workspace_bytes(context), 1);
    return std::clamp<std::uint64_t>(memory_available() / 2 / per_thread, 1, threads);
}

template <class Workspace>
Result<std::vector<GradualPatternResult>> mine_branches(const MiningContext& context, std::uint64_t threads) {
    using State = SearchState<Workspace>;
    const std::uint64_t num_codes = 2 * context.num_attributes;
    std::vector<std::unique_ptr<State>> workspaces(threads);
    auto workspace = [&](std::uint64_t slot) -> Result<State*> {
        if (!workspaces[slot]) {
            auto ws = std::make_unique<State>();
            if (auto status = ws->prepare(context); !status) return fail(status.error());
            workspaces[slot] = std::move(ws);
        }
        return workspaces[slot].get();
    };

    const bool ascending = supports_shrink(context.item_index);
    // Where the search below a place starts (the empty root has no generators: item 0).
    auto start_of = [&](const Place& place) -> std::uint64_t {
        return ascending ? ascending_start(place.root.generators) : 0;
    };
    std::vector<Place> places;
    places.push_back(Place{Node{}, true, true, 0, {}});
    // Split the top of the tree until there are enough branches to share.
    for (std::uint64_t round = 0; round < kMaxSplitRounds; ++round) {
        std::vector<std::uint64_t> branches;
        for (std::uint64_t p = 0; p < places.size(); ++p) {
            if (places[p].branch) branches.push_back(p);
        }
        if (branches.empty() || (round > 0 && branches.size() >= kBranchesPerThread * threads)) break;
        // A task per branch, or per item of a branch while there are few branches
        // (the root's candidates are the costliest of all).
        const std::uint64_t items_per_task = branches.size() < threads ? 1 : num_codes;
        const std::uint64_t tasks_per_branch = num_codes / items_per_task;
        std::vector<std::vector<Node>> children(branches.size() * tasks_per_branch);
        Status status = pool::parallel_for_polled(
            children.size(),
            [&](std::uint64_t i, std::uint64_t slot, pool::LoopControl& control) -> Status {
                auto ws = workspace(slot);
                if (!ws) return fail(ws.error());
                const Place& place = places[branches[i / tasks_per_branch]];
                const std::uint64_t first_item = (i % tasks_per_branch) * items_per_task;
                const std::uint64_t end_item = first_item + items_per_task;
                const std::uint64_t start = std::max(first_item, start_of(place));
                if (start >= end_item) return {};
                ExpandPolicy policy{control, children[i]};
                return search(**ws, context, place.is_empty_root ? nullptr : &place.root, place.depth, policy,
                              start, end_item);
            },
            context.check_interrupt, threads);
        if (!status) return fail(std::move(status.error()));

        std::vector<Place> split;
        std::uint64_t next_branch = 0;
        for (std::uint64_t p = 0; p < places.size(); ++p) {
            Place& place = places[p];
            if (!place.branch) {
                split.push_back(std::move(place));
                continue;
            }
            if (!place.is_empty_root) split.push_back(Place{std::move(place.root), false, false, place.depth, {}});
            for (std::uint64_t t = 0; t < tasks_per_branch; ++t) {
                for (Node& kid : children[next_branch * tasks_per_branch + t]) {
                    split.push_back(Place{std::move(kid), false, true, place.depth + 1, {}});
                }
            }
            ++next_branch;
        }
        // A pattern met before is dropped with its whole branch: all of it was met before.
        std::vector<Place> kept;
        PatternSet met;
        for (Place& place : split) {
            if (!met.insert(place.root.pattern).second) continue;
            kept.push_back(std::move(place));
        }
        places = std::move(kept);
    }

    std::vector<std::uint64_t> branches;
    FirstPlaces first_places;
    for (std::uint64_t p = 0; p < places.size(); ++p) {
        first_places.note(places[p].root.pattern, p);
        if (places[p].branch) branches.push_back(p);
    }
    Status status = pool::parallel_for_polled(
        branches.size(),
        [&](std::uint64_t i, std::uint64_t slot, pool::LoopControl& control) -> Status {
            auto ws = workspace(slot);
            if (!ws) return fail(ws.error());
            Place& place = places[branches[i]];
            BranchPolicy policy{control, first_places, branches[i], place.below, ascending};
            return search(**ws, context, &place.root, place.depth, policy, start_of(place));
        },
        context.check_interrupt, threads);
    if (!status) return fail(std::move(status.error()));
    workspaces.clear();

    std::vector<GradualPatternResult> results;
    PatternSet recorded;
    auto emit = [&](const Node& found) {
        if (!recorded.insert(found.pattern).second) return;
        results.push_back(pattern_result_from_codes(found.pattern, found.support));
    };
    for (const Place& place : places) {
        emit(place.root);
        for (const Node& found : place.below) emit(found);
    }
    return results;
}

}  // namespace

// The subtree below a closed pattern depends on that pattern alone, so merging the
// branches' pre-order lists in order and dropping the patterns met before gives the
// sequential list.
Result<std::vector<GradualPatternResult>> mine_on_pool(const MiningContext& context, std::uint64_t threads) {
    threads = threads_within_memory(context, threads);
    if (context.engine == Engine::Orders) return mine_branches<OrderWorkspace>(context, threads);
    return mine_branches<RelationWorkspace>(context, threads);
}

}  // namespace vgn
