// The parallel search: the top of the tree split into branches by the split planner,
// their subtrees explored on the pool, merged in the sequential order.
#include <algorithm>
#include <new>
#include <utility>

#include "core/engines/engines.hpp"
#include "core/runtime/pool.hpp"
#include "core/search/first_places.hpp"
#include "core/search/search.hpp"
#include "core/search/search_loop.hpp"
#include "core/search/split_plan.hpp"

namespace vgn {
namespace {

constexpr std::uint64_t kListingRounds = 3;
constexpr std::uint64_t kBranchesPerThread = 32;
constexpr double kOneTaskPerBranch = 1e300;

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
    std::uint64_t first_item(const Pattern& generators) const { return ascending ? ascending_start(generators) : 0; }
};

template <class Workspace>
Result<std::vector<GradualPatternResult>> mine_branches(const MiningContext& context, std::uint64_t threads) {
    threads = threads_within_memory<Workspace>(context, threads);
    // In one process a task costs next to nothing to hand out: the top of the tree is split
    // evenly into many branches, each a task.
    const SplitSettings settings{.workers = threads,
                                 .split_share = 0,
                                 .max_rounds = kListingRounds,
                                 .enough_branches = kBranchesPerThread * threads,
                                 .tasks_per_worker = kOneTaskPerBranch,
                                 .listing_threads = threads};
    SplitPlan plan(context, settings);
    std::vector<SplitTask> tasks;
    while (!plan.finished()) {
        if (auto status = plan.list_frontier(context.check_interrupt); !status) return fail(std::move(status.error()));
        std::vector<SplitTask> settled = plan.settle();
        tasks.insert(tasks.end(), std::make_move_iterator(settled.begin()), std::make_move_iterator(settled.end()));
    }
    // The heaviest first: the pool hands tasks out in this order.
    std::stable_sort(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) { return a.estimate > b.estimate; });

    FirstPlaces first_places;
    const std::vector<Pattern> roots = plan.roots_in_order();
    const bool ascending = plan.ascending_paths();
    if (!ascending) {
        for (std::uint64_t p = 0; p < roots.size(); ++p) first_places.note(roots[p], p);
    }
    std::vector<std::vector<Node>> below(plan.place_count());
    SlotStates<Workspace> states(context, threads);
    Status status = pool::parallel_for_polled(
        tasks.size(),
        [&](std::uint64_t t, std::uint64_t slot, pool::LoopControl& control) -> Status {
            auto state = states.at(slot);
            if (!state) return fail(std::move(state.error()));
            for (std::uint64_t id : tasks[t].places) {
                const Node& node = plan.node(id);
                BranchPolicy policy{control, first_places, plan.claim_place(id), below[id], ascending};
                if (auto searched = search(**state, context, &node, plan.depth(id), policy,
                                           policy.first_item(node.generators));
                    !searched) {
                    return searched;
                }
            }
            return {};
        },
        context.check_interrupt, threads);
    if (!status) return fail(std::move(status.error()));
    states.clear();
    return plan.merge(below);
}

}  // namespace

// The subtree below a closed pattern depends on that pattern alone, so merging the
// branches' pre-order lists in order and dropping the patterns met before gives the
// sequential list.
Result<std::vector<GradualPatternResult>> mine_on_pool(const MiningContext& context, std::uint64_t threads) {
    return with_workspace(context.engine, [&]<class Workspace>(std::type_identity<Workspace>) {
        return mine_branches<Workspace>(context, threads);
    });
}

}  // namespace vgn
