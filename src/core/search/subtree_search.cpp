// The pieces of a split search: one level below a node, and whole subtrees below branches.
#include "core/search/subtree_search.hpp"

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <utility>

#include "core/engines/engines.hpp"
#include "core/runtime/pool.hpp"
#include "core/search/search_loop.hpp"
#include "core/search/split_plan.hpp"

namespace vgn {
namespace {

// A piece of a split run without a poll hook is not interrupted from inside: the
// process that runs it stops by being stopped.
const std::function<Status()> kNoInterrupt;


// The hooks search() calls while it mines everything below one branch. Where paths ascend, every
// pattern counts as new and nothing is remembered or claimed; otherwise a pattern must be new both
// to this branch and to the shared first_places.
struct SubtreePolicy {
    SubtreePolicy(pool::LoopControl& loop_control, FirstPlaces& shared_places, std::uint64_t branch_place,
                  FoundPatterns& found_list, FoundPatterns* generator_list, bool paths_ascend)
        : control(loop_control), first_places(shared_places), place(branch_place), found(found_list),
          generators(generator_list), ascending(paths_ascend), seen(found_list) {}

    pool::LoopControl& control;
    // Shared by all branches of the run, so that tasks on different threads agree on which place
    // keeps a pattern.
    FirstPlaces& first_places;
    std::uint64_t place;
    // The list of the slot, not of the branch: it may already hold patterns of branches this slot
    // ran earlier.
    FoundPatterns& found;
    FoundPatterns* generators;  // may be null: not kept
    bool ascending;
    FoundPatternSet seen;  // what this search of the branch recorded (unused where paths ascend)

    Status check() {
        if (control.stopped()) return fail(ErrorKind::RuntimeError, "stopped");
        return {};
    }
    // The branch's own set is asked first, so a pattern it already recorded never reaches the
    // shared claims.
    bool is_new(const Pattern& closed) {
        if (ascending) return true;
        return !seen.contains(closed) && first_places.claim_unless_earlier(closed, place);
    }
    // The pattern must be added before the set insert, because the set is given the index of the
    // entry just appended. Each call adds one entry to both lists, so with generators kept an
    // index means the same node in either; the support is stored in found and the generators'
    // entry carries 0.
    void record(const Pattern& closed, const Pattern& generators_of, std::uint64_t support, std::uint64_t) {
        found.add(closed, support);
        if (!ascending) seen.insert(found.size() - 1);
        if (generators != nullptr) generators->add(generators_of, 0);
    }
    static bool descends() { return true; }
    std::uint64_t first_item(const Pattern& generators_of) const {
        return ascending ? ascending_start(generators_of) : 0;
    }
};

// Lists one level below a node on the calling thread, within [first_item, end_item). ListPolicy
// treats every pattern as new, so the children may repeat patterns; removing them is left to the
// caller.
template <class Workspace>
Result<std::vector<Node>> children_on(const SearchTable& table, const Node* node, std::uint64_t first_item,
                                      std::uint64_t end_item, SearchProgress* progress) {
    std::vector<Node> children;
    if (table.num_attributes == 0 || first_item >= end_item) return children;
    const MiningContext context = search_context(table, progress);
    SearchState<Workspace> state;
    if (auto status = state.prepare(context); !status) return fail(std::move(status.error()));
    ListPolicy policy{nullptr, children};
    // Where paths ascend, the range is cut to the items the node may still take: with first_item 4
    // and an ascending start of 10, the listing begins at 10. ListPolicy's own first_item returns
    // 0, so the bound has to be applied here.
    const std::uint64_t first =
        std::max(first_item, node != nullptr && table.ascending_paths ? ascending_start(node->generators) : 0);
    if (auto status = search(state, context, node, 0, policy, first, end_item); !status) {
        return fail(std::move(status.error()));
    }
    return children;
}

// Mines each branch as one task and gathers the patterns in one list per slot. Which list a branch
// lands in depends on scheduling, so results must be read through found.branches, which follows
// the order of the input.
template <class Workspace>
Result<BranchesFound> branches_on(const MiningContext& context, std::span<const Branch> branches,
                                  FirstPlaces& first_places, const std::function<Status()>& poll,
                                  std::uint64_t threads, bool keep_generators) {
    BranchesFound found;
    // Sized before the loop starts, so that each task writes only its own entry and no entry moves
    // under another thread.
    found.branches.resize(branches.size());
    if (context.num_attributes == 0 || branches.empty()) return found;
    const bool ascending = supports_shrink(context.item_index);
    // May be fewer than the threads asked for. The lists, the states and the loop must all use
    // this same number, since a slot indexes them all.
    const std::uint64_t slots = threads_within_memory<Workspace>(context, threads);
    // A slot runs one task at a time, so each branch's patterns come together in its list.
    found.lists.resize(slots);
    if (keep_generators) found.generators.resize(slots);
    SlotStates<Workspace> states(context, slots);
    Status status = pool::parallel_for_polled(
        branches.size(),
        [&](std::uint64_t i, std::uint64_t slot, pool::LoopControl& control) -> Status {
            auto state = states.at(slot);
            if (!state) return fail(std::move(state.error()));
            const Branch& branch = branches[i];
            FoundPatterns& list = found.lists[slot];
            FoundRange& range = found.branches[i];
            // The start is taken before the search appends: if the list holds 40 patterns and the
            // branch adds 3, its range becomes 40 to 43.
            range = FoundRange{slot, list.size(), list.size()};
            SubtreePolicy policy(control, first_places, branch.place, list,
                                 keep_generators ? &found.generators[slot] : nullptr, ascending);
            auto searched = search(**state, context, &branch.node, 0, policy, policy.first_item(branch.node.generators));
            range.end = list.size();
            return searched;
        },
        poll, slots);
    if (!status) return fail(std::move(status.error()));
    return found;
}

}  // namespace

// The context keeps a pointer to the table's bounds, so the table must outlive it.
MiningContext search_context(const SearchTable& table, SearchProgress* progress) {
    return MiningContext{table.index, table.num_attributes, table.threshold, false, kNoInterrupt,
                         progress,    table.engine,         &table.bounds};
}

// The same test branches_on makes, so a caller learns here whether its branches will make claims.
bool paths_ascend(const ItemIndex& index) { return supports_shrink(index); }

namespace {

// Strictly ascending, so duplicates fail too. With end 6, {1, 4} and the empty pattern pass, while
// {4, 4} and {1, 6} do not.
bool is_ascending_below(const Pattern& codes, std::uint64_t end) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] >= end || (i > 0 && codes[i - 1] >= codes[i])) return false;
    }
    return true;
}

}  // namespace

// The engines index their items by these codes and rebuild the support from the
// generators, so both are checked before a search reads them.
Result<Node> checked_node(std::uint64_t num_attributes, Pattern pattern, Pattern generators) {
    const std::uint64_t num_codes = 2 * num_attributes;
    if (!is_ascending_below(pattern, num_codes) || !is_ascending_below(generators, num_codes)) {
        return fail(ErrorKind::ValueError, "a node's pattern and generators hold ascending distinct item codes below " +
                                               std::to_string(num_codes));
    }
    // std::includes needs both ranges sorted, which the check above has established. Pattern {1,
    // 4, 5} accepts generators {1, 5} but not {1, 2}.
    const bool generated = std::includes(pattern.begin(), pattern.end(), generators.begin(), generators.end());
    // Empty generators are included in any pattern, so the second test is what refuses them for a
    // non-empty one.
    if (!generated || generators.empty() != pattern.empty()) {
        return fail(ErrorKind::ValueError, "a node's generators are a non-empty part of its pattern (both empty at the root)");
    }
    // The support is left at 0 because the caller supplies none.
    return Node{std::move(pattern), std::move(generators), 0};
}

// A null node stands for the root. Running out of memory comes back as a MemoryError result
// instead of an exception.
Result<std::vector<Node>> node_children(const SearchTable& table, const Node* node, std::uint64_t first_item,
                                        std::uint64_t end_item, SearchProgress* progress) {
    try {
        return with_workspace(table.engine, [&]<class Workspace>(std::type_identity<Workspace>) {
            return children_on<Workspace>(table, node, first_item, end_item, progress);
        });
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

Result<BranchesFound> search_below_branches(const MiningContext& context, std::span<const Branch> branches,
                                            FirstPlaces& first_places, const std::function<Status()>& poll,
                                            std::uint64_t threads, bool keep_generators) {
    try {
        return with_workspace(context.engine, [&]<class Workspace>(std::type_identity<Workspace>) {
            return branches_on<Workspace>(context, branches, first_places, poll, threads, keep_generators);
        });
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

Result<BranchesFound> mine_subtrees(const SearchTable& table, std::span<const Branch> branches,
                                    FirstPlaces& first_places, SearchProgress* progress,
                                    const std::function<Status()>* poll, bool keep_generators) {
    // Asks for the whole pool; branches_on may still lower the number to fit memory.
    auto threads = pool::thread_count();
    if (!threads) return fail(std::move(threads.error()));
    return search_below_branches(search_context(table, progress), branches, first_places,
                                 poll != nullptr ? *poll : kNoInterrupt, *threads, keep_generators);
}

}  // namespace vgn
