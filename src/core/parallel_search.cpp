// The parallel search: the top of the tree split into branches by the split planner,
// their subtrees explored on the pool, merged in the sequential order.
#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "engines.hpp"
#include "first_places.hpp"
#include "pool.hpp"
#include "search.hpp"
#include "search_loop.hpp"
#include "split_plan.hpp"

namespace vgn {
namespace {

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
    using State = SearchState<Workspace>;
    threads = threads_within_memory<Workspace>(context, threads);
    SplitPlan plan(context, SplitSettings{.workers = threads, .listing_threads = threads});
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
    std::vector<std::unique_ptr<State>> workspaces(threads);
    Status status = pool::parallel_for_polled(
        tasks.size(),
        [&](std::uint64_t t, std::uint64_t slot, pool::LoopControl& control) -> Status {
            if (!workspaces[slot]) {
                auto workspace = std::make_unique<State>();
                if (auto prepared = workspace->prepare(context); !prepared) return prepared;
                workspaces[slot] = std::move(workspace);
            }
            for (std::uint64_t id : tasks[t].places) {
                const Node& node = plan.node(id);
                BranchPolicy policy{control, first_places, plan.claim_place(id), below[id], ascending};
                if (auto searched = search(*workspaces[slot], context, &node, plan.depth(id), policy,
                                           policy.first_item(node.generators));
                    !searched) {
                    return searched;
                }
            }
            return {};
        },
        context.check_interrupt, threads);
    if (!status) return fail(std::move(status.error()));
    workspaces.clear();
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
