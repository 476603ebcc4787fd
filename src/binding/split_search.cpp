// The Python classes _Search, _FirstPlaces and _SplitPlan: what the coordinator and
// the worker processes of a split search call (vantor_gradual.cluster). Nodes travel as
// (pattern, generators, support) tuples, and what a task found as packed bytes.
#include "binding/split_search.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "binding/framework/calls.hpp"
#include "binding/framework/convert.hpp"
#include "binding/framework/interrupt.hpp"
#include "binding/table.hpp"
#include "core/runtime/pool.hpp"

namespace vgn::py {

namespace {

constexpr char kSearchDoc[] =
    "_Search()\n--\n\n"
    "The searches of a _Table at one threshold by one engine (made by _Table.search): the pieces\n"
    "of a split search";
// The text before the "--" line is also the signature that arguments are bound by, so its
// parameters must match, in number and order, the converters given in the method and class tables
// below. Here pattern and generators are required, and the two item bounds may be left out.
constexpr char kChildrenDoc[] =
    "children($self, pattern, generators, first_item=0, end_item=None)\n--\n\n"
    "The closed patterns one level below the node that the items in [first_item, end_item) reach,\n"
    "in the search's order, as (pattern, generators, support) tuples; repeats are kept";
constexpr char kSubtreesDoc[] =
    "subtrees($self, first_places, branches)\n--\n\n"
    "For each (place, pattern, generators) branch, the nodes below it in pre-order that no\n"
    "earlier place records, as (pattern, generators, support) tuples";
constexpr char kFoundBelowDoc[] =
    "found_below($self, first_places, branches)\n--\n\n"
    "What subtrees() finds, packed into bytes for _SplitPlan.merge: the patterns and supports\n"
    "below each branch";
constexpr char kSplitPlanDoc[] =
    "_SplitPlan(table, workers, split=None)\n--\n\n"
    "The top of the search tree of a _Search listed into tasks for this many workers;\n"
    "split(estimate, total), when given, decides which listed nodes are listed further";
constexpr char kNextDoc[] =
    "next($self)\n--\n\n"
    "Lists one more level and returns the tasks that are ready, heaviest first, as (estimate,\n"
    "place ids, branches) tuples (branches as subtrees() takes them); None once all were given";
constexpr char kRootsDoc[] =
    "roots($self)\n--\n\nThe places' patterns in the merge order, for _FirstPlaces (once finished)";
constexpr char kMergeDoc[] =
    "merge($self, found)\n--\n\n"
    "The sequential result, as (item codes, support) tuples, from (place ids, found_below bytes)\n"
    "of every task";
constexpr char kFirstPlacesDoc[] =
    "_FirstPlaces(patterns)\n--\n\n"
    "The roots of the places of a split search in the merge order, and what its subtrees claim";

// These texts are template arguments of SequenceOf. A string literal cannot be one, so each needs
// a named array.
constexpr char kItemCodes[] = "a sequence of item codes";
constexpr char kPatterns[] = "a sequence of patterns";
constexpr char kBranches[] = "a sequence of branches";
constexpr char kPlaceIds[] = "a sequence of place ids";
constexpr char kTasksFound[] = "a sequence of (place ids, bytes) tuples";

using Codes = SequenceOf<Index, kItemCodes>;

// A branch as its tuple holds it: its place, its pattern and its generators.
struct BranchTuple {
    using value_type = std::tuple<std::uint64_t, Pattern, Pattern>;
    static Result<value_type> convert(PyObject* object) {
        // A tuple cannot change while its items are converted.
        if (!PyTuple_Check(object) || PyTuple_Size(object) != 3) {
            return fail(ErrorKind::TypeError, "a branch is a (place, pattern, generators) tuple");
        }
        auto place = Index::convert(PyTuple_GetItem(object, 0));
        if (!place) return fail(std::move(place.error()));
        auto pattern = Codes::convert(PyTuple_GetItem(object, 1));
        if (!pattern) return fail(std::move(pattern.error()));
        auto generators = Codes::convert(PyTuple_GetItem(object, 2));
        if (!generators) return fail(std::move(generators.error()));
        return value_type{*place, std::move(*pattern), std::move(*generators)};
    }
};

// Patterns from Python become nodes only through this check against the table's attribute count.
// Both children and search_below call it while they still hold the interpreter lock, so a refused
// pattern ends the call before any searching.
Result<Node> node_of(const SearchTable& table, Pattern pattern, Pattern generators) {
    return checked_node(table.num_attributes, std::move(pattern), std::move(generators));
}

// Found codes are stored in 32 bits. Widening them first selects the 64-bit overload of to_python
// outright, with no competition from the bool one.
inline constexpr auto code_value = [](std::uint32_t code) { return to_python(std::uint64_t{code}); };

Result<Ref> node_tuple(const Node& node) {
    return to_tuple(to_tuple_of(node.pattern), to_tuple_of(node.generators), node.support);
}

// The arguments arrive as plain C++ values, so the search itself touches no Python object and can
// run without the interpreter lock. The thread bound covers the whole call.
Result<Ref> children(const SplitTable& split, Pattern pattern, Pattern generators,
                     std::optional<std::uint64_t> first_item, std::optional<std::uint64_t> end_item) {
    auto node = node_of(split.table, std::move(pattern), std::move(generators));
    if (!node) return fail(std::move(node.error()));
    const pool::CallThreads bound(split.threads);
    // The lambda's scope ends the unlocked stretch: the lock is held again before the error is
    // returned or to_list creates Python objects.
    Result<std::vector<Node>> found = [&] {
        WithoutInterpreterLock unlocked;
        // A missing end becomes the largest 64-bit value, so first_item=2 alone means every item
        // from 2 on, and leaving out both bounds means all items.
        return node_children(split.table, &*node, first_item.value_or(0), end_item.value_or(~std::uint64_t{0}),
                             split.counters.get());
    }();
    if (!found) return fail(std::move(found.error()));
    return to_list(*found, node_tuple);
}

// The shared part of subtrees and found_below. It returns C++ data only, and each caller turns
// that into Python objects after the lock is back. Generators are kept just for subtrees, since
// the packed form carries patterns and supports alone.
Result<BranchesFound> search_below(const SplitTable& split, const SplitPlaces& places,
                                   std::vector<BranchTuple::value_type> branch_tuples, bool keep_generators = false) {
    std::vector<Branch> branches;
    branches.reserve(branch_tuples.size());
    // All branches are checked and moved into nodes before the search starts, so one bad branch
    // fails the whole call. The order is kept, because callers match results to branches by
    // position.
    for (auto& [place, pattern, generators_of] : branch_tuples) {
        auto node = node_of(split.table, std::move(pattern), std::move(generators_of));
        if (!node) return fail(std::move(node.error()));
        branches.push_back(Branch{std::move(*node), place});
    }
    const pool::CallThreads bound(split.threads);
    // Ctrl-C is polled as during _Table.mine() (Python delivers it to a call on the main thread only).
    InterruptWatch watch;
    // Declared last of the three guards, so it is destroyed first: the interpreter lock is
    // regained before the watch ends and then the thread bound. The poll below refers to this
    // object and must not outlive it.
    WithoutInterpreterLock unlocked;
    const std::function<Status()> poll = [&unlocked] { return unlocked.poll(); };
    return mine_subtrees(split.table, std::span<const Branch>(branches), *places.places, split.counters.get(), &poll,
                         keep_generators);
}

Result<Ref> subtrees(const SplitTable& split, const SplitPlaces& places,
                     std::vector<BranchTuple::value_type> branch_tuples) {
    auto found = search_below(split, places, std::move(branch_tuples), true);
    if (!found) return fail(std::move(found.error()));
    // One inner list per branch, in the order the branches were given. A branch with an empty
    // range gives an empty list, so positions still match.
    return to_list(found->branches, [&](const FoundRange& range) {
        std::vector<std::uint64_t> nodes(range.end - range.first);
        // to_list walks a container, so the range is written out as indexes: first 3 and end 6
        // give 3, 4, 5.
        for (std::uint64_t n = 0; n < nodes.size(); ++n) nodes[n] = range.first + n;
        const FoundPatterns& patterns = found->lists[range.list];
        // Generators are stored in parallel with the patterns: the same list number and the same
        // index n belong to one node.
        const FoundPatterns& generators = found->generators[range.list];
        return to_list(nodes, [&](std::uint64_t n) {
            return to_tuple(to_tuple_of(patterns.pattern(n), code_value), to_tuple_of(generators.pattern(n), code_value),
                            patterns.supports[n]);
        });
    });
}

Result<Ref> found_below(const SplitTable& split, const SplitPlaces& places,
                        std::vector<BranchTuple::value_type> branch_tuples) {
    auto found = search_below(split, places, std::move(branch_tuples));
    if (!found) return fail(std::move(found.error()));
    const std::string packed = pack_found_below(*found);
    // The bytes object takes its own copy, so the local string may go. The length is passed
    // explicitly because packed data may contain zero bytes.
    return checked(PyBytes_FromStringAndSize(packed.data(), static_cast<Py_ssize_t>(packed.size())));
}

// The counter belongs to the search, not to one call: children, subtrees, found_below and the
// plans made from this search are all handed the same one.
Result<Ref> candidates(const SplitTable& split) {
    return to_python(split.counters->candidates.load(std::memory_order_relaxed));
}

Result<Ref> table_engine(const SplitTable& split) { return to_python(engine_name(split.table.engine)); }

Result<Ref> shares_nothing(const SplitTable& split) { return to_python(split.table.ascending_paths); }

// ---- _SplitPlan ----------------------------------------------------------------------

// A _Search argument, kept alive by the plan that reads it.
struct SearchObject {
    using value_type = std::pair<Ref, const SplitTable*>;
    static Result<value_type> convert(PyObject* object) {
        auto box = instance_of<SplitTable>(object);
        if (!box) return fail(std::move(box.error()));
        // The pointer leads into the box that the Ref owns, so the two must stay together: the
        // pointer is valid only while the reference is held.
        return value_type{Ref::borrow(object), &(*box)->value};
    }
};

// A task's place ids and the bytes found_below gave for it.
struct TaskFound {
    using value_type = std::pair<std::vector<std::uint64_t>, std::string>;
    static Result<value_type> convert(PyObject* object) {
        // The order of the tests matters: item 1 is looked at only once the object is known to be
        // a tuple of two.
        if (!PyTuple_Check(object) || PyTuple_Size(object) != 2 || !PyBytes_Check(PyTuple_GetItem(object, 1))) {
            return fail(ErrorKind::TypeError, "what a task found is a (place ids, bytes) tuple");
        }
        auto ids = SequenceOf<Index, kPlaceIds>::convert(PyTuple_GetItem(object, 0));
        if (!ids) return fail(std::move(ids.error()));
        char* data = nullptr;
        Py_ssize_t length = 0;
        if (PyBytes_AsStringAndSize(PyTuple_GetItem(object, 1), &data, &length) != 0) return fail(python_error());
        // The bytes are copied into a string that the result owns, so plan_merge can read them
        // without the interpreter lock and without regard to the caller's object.
        return value_type{std::move(*ids), std::string(data, static_cast<std::size_t>(length))};
    }
};

Result<Ref> new_split_plan(PyTypeObject* type, std::pair<Ref, const SplitTable*> table, std::uint64_t workers,
                           std::optional<Ref> split) {
    const SplitTable& searched = *table.second;
    // A worker count of 0 is raised to 1. The search's table and counters are used in place, which
    // is why the box below takes over the reference to the _Search.
    auto plan = std::make_unique<SplitPlan>(search_context(searched.table, searched.counters.get()),
                                            SplitSettings{.workers = std::max<std::uint64_t>(workers, 1)});
    // An omitted or None split becomes an empty Ref, which next_tasks tests to learn whether there
    // is a rule to ask.
    return wrap(type, PlanBox{std::move(table.first), split.value_or(Ref{}), std::move(plan), searched.threads});
}

// Entry i of the place ids and entry i of the branches describe the same node. found_below keeps
// that order and plan_merge relies on it. The place inside a branch comes from claim_place and is
// not the id itself, so the two must not be swapped.
Result<Ref> task_tuple(const SplitPlan& plan, const SplitTask& task) {
    auto estimate = checked(PyFloat_FromDouble(task.estimate));
    if (!estimate) return estimate;
    auto branches = to_list(task.places, [&](std::uint64_t id) -> Result<Ref> {
        const Node& node = plan.node(id);
        return to_tuple(plan.claim_place(id), to_tuple_of(node.pattern), to_tuple_of(node.generators));
    });
    if (!branches) return branches;
    return to_tuple(std::move(*estimate), task.places, std::move(*branches));
}

// Works in three steps: list the frontier without the interpreter lock, ask the caller's rule with
// it, then settle the plan. The method table gives it exclusive access, so a rule that calls back
// into the same plan is refused. None comes only from a plan already finished on entry, so callers
// loop until None.
Result<Ref> next_tasks(PlanBox& box) {
    SplitPlan& plan = *box.plan;
    if (plan.finished()) return none();
    Status listed = [&] {
        const pool::CallThreads bound(box.threads);
        InterruptWatch watch;
        WithoutInterpreterLock unlocked;
        const std::function<Status()> poll = [&unlocked] { return unlocked.poll(); };
        return plan.list_frontier(poll);
    }();
    if (!listed) return fail(std::move(listed.error()));
    // The caller's rule is asked before anything is settled, so that its error leaves the
    // plan where it was (the next call asks again).
    std::vector<std::uint8_t> further;
    if (box.split) {
        double total = 0;
        // The range expression runs once, before the loop body, so total is filled in by the first
        // call of the rule. Each estimate adds one answer, in listing order.
        for (double estimate : plan.listed_estimates(total)) {
            Ref answer = Ref::steal(PyObject_CallFunction(box.split.get(), "dd", estimate, total));
            if (!answer) return fail(python_error());
            // Any Python object may be the answer. Its truth test can itself raise, which gives -1
            // and must not be stored as a yes.
            const int truth = PyObject_IsTrue(answer.get());
            if (truth < 0) return fail(python_error());
            further.push_back(static_cast<std::uint8_t>(truth));
        }
    }
    // Null means that no rule was given, which differs from an empty list of answers.
    const std::vector<SplitTask> tasks = plan.settle(box.split ? &further : nullptr);
    return to_list(tasks, [&](const SplitTask& task) { return task_tuple(plan, task); });
}

Result<Ref> plan_roots(const PlanBox& box) {
    if (!box.plan->finished()) return fail(ErrorKind::ValueError, "the plan is not finished: call next() until it gives None");
    // _FirstPlaces numbers the patterns by position, so this list has to be passed on whole and in
    // this order.
    return to_list(box.plan->roots_in_order(), [](const Pattern& pattern) { return to_tuple_of(pattern); });
}

Result<Ref> plan_merge(const PlanBox& box, std::vector<TaskFound::value_type> tasks) {
    const SplitPlan& plan = *box.plan;
    if (!plan.finished()) return fail(ErrorKind::ValueError, "the plan is not finished: call next() until it gives None");
    // There are two codes per attribute: 5 attributes give 10 codes.
    const std::uint64_t num_codes = 2 * plan.context().num_attributes;
    Result<FoundPatterns> merged = [&]() -> Result<FoundPatterns> {
        WithoutInterpreterLock unlocked;
        std::vector<FoundPatterns> lists;
        // Starts with a default range for each place, so a place that no task names still has an
        // entry for the merge.
        std::vector<FoundRange> below(plan.place_count());
        for (auto& [ids, bytes] : tasks) {
            // The number of ids is passed as the number of branches to unpack, so that branches[i]
            // below pairs with ids[i].
            auto found = unpack_found_below(bytes, ids.size(), num_codes);
            if (!found) return fail(std::move(found.error()));
            for (std::size_t i = 0; i < ids.size(); ++i) {
                // Ids come from the caller and index a vector: with 4 places, only 0 to 3 pass.
                if (ids[i] >= below.size()) return fail(ErrorKind::ValueError, "a place id beyond the plan's places");
                // lists.size() is the index this task's list will get from the push_back after the
                // loop, so the ranges must be recorded first. For the third task it is 2.
                below[ids[i]] = FoundRange{lists.size(), found->branches[i].first, found->branches[i].end};
            }
            lists.push_back(std::move(found->lists[0]));
        }
        return plan.merge(lists, below);
    }();
    if (!merged) return fail(std::move(merged.error()));
    std::vector<std::uint64_t> patterns(merged->size());
    for (std::uint64_t p = 0; p < patterns.size(); ++p) patterns[p] = p;
    return to_list(patterns, [&](std::uint64_t p) {
        return to_tuple(to_tuple_of(merged->pattern(p), code_value), merged->supports[p]);
    });
}

// A search is made by _Table.search only, which gives it the table it reads.
Result<Ref> refuse_search(PyTypeObject*) {
    return fail(ErrorKind::TypeError, "a _Search is made by _Table.search(threshold, engine, num_threads)");
}

Result<Ref> plan_shares_nothing(const PlanBox& box) { return to_python(box.plan->ascending_paths()); }

Result<Ref> new_first_places(PyTypeObject* type, std::vector<Pattern> patterns) {
    auto places = std::make_unique<FirstPlaces>();
    // A pattern's position in the list becomes its place number.
    for (std::size_t p = 0; p < patterns.size(); ++p) places->note(patterns[p], p);
    return wrap(type, SplitPlaces{std::move(places)});
}

using Split = Shared<SplitTable>;

// The interpreter reads such a table up to its end marker, so new entries go before it.
PyMethodDef table_methods[] = {
    method_entry<kChildrenDoc, children, Split, Codes, Codes, Index, Index>(),
    method_entry<kSubtreesDoc, subtrees, Split, Shared<SplitPlaces>, SequenceOf<BranchTuple, kBranches>>(),
    method_entry<kFoundBelowDoc, found_below, Split, Shared<SplitPlaces>, SequenceOf<BranchTuple, kBranches>>(),
    kEndOfMethods,
};

PyGetSetDef table_attributes[] = {
    attribute_entry<candidates, Split>("candidates"),
    attribute_entry<table_engine, Split>("engine"),
    attribute_entry<shares_nothing, Split>("shares_nothing"),
    kEndOfAttributes,
};

// next changes the plan and needs it alone, while roots and merge only read it. They are therefore
// refused while a next is running.
PyMethodDef plan_methods[] = {
    method_entry<kNextDoc, next_tasks, Exclusive<PlanBox>>(),
    method_entry<kRootsDoc, plan_roots, Shared<PlanBox>>(),
    method_entry<kMergeDoc, plan_merge, Shared<PlanBox>, SequenceOf<TaskFound, kTasksFound>>(),
    kEndOfMethods,
};

PyGetSetDef plan_attributes[] = {
    attribute_entry<plan_shares_nothing, Shared<PlanBox>>("shares_nothing"),
    kEndOfAttributes,
};

}  // namespace

Result<Ref> new_search(std::pair<Ref, const PreparedTable*> table, std::uint64_t threshold,
                       std::optional<Engine> engine, std::optional<std::uint64_t> num_threads) {
    // Only the first sizing in a process takes effect; a refusal is not an error. The count
    // also bounds this call's loops (the index it may build) and every later call on the search.
    if (num_threads) (void)pool::configure(*num_threads);
    const std::uint64_t threads = thread_bound(num_threads);
    const pool::CallThreads bound(threads);
    const PreparedTable& prepared = *table.second;
    // The reference in table.first keeps the prepared table alive while the lock is released.
    // Without an engine argument, Auto is used.
    Result<SearchTable> search = [&] {
        WithoutInterpreterLock unlocked;
        return prepared.search(threshold, engine.value_or(Engine::Auto));
    }();
    if (!search) return fail(std::move(search.error()));
    // The reference moves into the new object, which then keeps the table alive. The counters are
    // atomics, which cannot be moved, so they live on the heap. That also lets methods with a
    // const SplitTable pass them on for updating.
    return wrap<SplitTable>(
        SplitTable{std::move(table.first), std::move(*search), std::make_unique<SearchProgress>(), threads});
}

template <>
PyTypeObject* class_type<SplitTable>() noexcept {
    // Calling the class from Python reaches refuse_search, while new_search wraps its value
    // directly and so does not pass through this constructor.
    return class_once<SplitTable>(kSearchDoc, {.construct = construct<kSearchDoc, refuse_search>,
                                               .methods = table_methods,
                                               .attributes = table_attributes});
}

template <>
PyTypeObject* class_type<PlanBox>() noexcept {
    return class_once<PlanBox>(
        kSplitPlanDoc, {.construct = construct<kSplitPlanDoc, new_split_plan, SearchObject, Index, CallableOrNone>,
                        .methods = plan_methods,
                        .attributes = plan_attributes});
}

template <>
PyTypeObject* class_type<SplitPlaces>() noexcept {
    // There are no methods: instances serve only as the first_places argument of subtrees and
    // found_below.
    return class_once<SplitPlaces>(
        kFirstPlacesDoc, {.construct = construct<kFirstPlacesDoc, new_first_places, SequenceOf<Codes, kPatterns>>});
}

}  // namespace vgn::py
