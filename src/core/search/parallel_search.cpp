// The parallel search: the top of the tree split into branches by the split planner,
// their subtrees explored on the pool, merged in the sequential order.
#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "core/engines/engines.hpp"
#include "core/runtime/pool.hpp"
#include "core/search/first_places.hpp"
#include "core/search/search.hpp"
#include "core/search/search_loop.hpp"
#include "core/search/split_plan.hpp"
#include "core/search/subtree_search.hpp"

namespace vgn {
namespace {

constexpr std::uint64_t kBranchesPerThread = 32;
constexpr double kOneTaskPerBranch = 1e300;

template <class Workspace>
Result<FoundPatterns> mine_branches(const MiningContext& context, std::uint64_t threads) {
    // The branches' workspaces bound the threads; the listing takes no more.
    threads = threads_within_memory<Workspace>(context, threads);
    // In one process a task costs next to nothing to hand out: the top of the tree is split
    // evenly into many branches, each a task. The listing goes down as long as a round
    // lists few nodes per thread, so a narrow tree, whose few candidates cost the most, is
    // listed to its leaves by the listing's balanced rounds (a pattern holds at most one
    // item per attribute: no path is longer than num_attributes).
    const SplitSettings settings{.workers = threads,
                                 .split_share = 0,
                                 .max_rounds = context.num_attributes + 1,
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
    if (!plan.ascending_paths()) {
        const std::vector<Pattern> roots = plan.roots_in_order();
        for (std::uint64_t p = 0; p < roots.size(); ++p) first_places.note(roots[p], p);
    }
    std::vector<Branch> branches;
    std::vector<std::uint64_t> ids;
    for (const SplitTask& task : tasks) {
        for (std::uint64_t id : task.places) {
            branches.push_back(Branch{plan.node(id), plan.claim_place(id)});
            ids.push_back(id);
        }
    }
    auto found = search_below_branches(context, branches, first_places, context.check_interrupt, threads);
    if (!found) return fail(std::move(found.error()));
    std::vector<FoundRange> below(plan.place_count());
    for (std::size_t i = 0; i < ids.size(); ++i) below[ids[i]] = found->branches[i];
    return plan.merge(found->lists, below);
}

}  // namespace

// The subtree below a closed pattern depends on that pattern alone, so merging the
// branches' pre-order lists in order and dropping the patterns met before gives the
// sequential list.
Result<FoundPatterns> mine_on_pool(const MiningContext& context, std::uint64_t threads) {
    // Where paths do not ascend, branches on different threads may record one pattern
    // each (the merge keeps the first): a limit counts each pattern once, so that it
    // passes exactly when the result fits, on any number of threads. The patterns are
    // kept for that only while a limit bounds them.
    DistinctPatterns distinct;
    MiningContext counted = context;
    const bool limited = context.progress != nullptr &&
                         context.progress->max_patterns != std::numeric_limits<std::uint64_t>::max();
    if (limited && !supports_shrink(context.item_index)) counted.distinct = &distinct;
    return with_workspace(counted.engine, [&]<class Workspace>(std::type_identity<Workspace>) {
        return mine_branches<Workspace>(counted, threads);
    });
}

}  // namespace vgn
