// The Python classes _SearchTable and _FirstPlaces: what a worker process of a split search
// calls (vantor_gradual.cluster). Nodes travel as (pattern, generators, support) tuples.
#include "split_search.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "calls.hpp"
#include "convert.hpp"
#include "interrupt.hpp"
#include "core/pool.hpp"
#include "table.hpp"

namespace vgn::py {

namespace {

constexpr char kSearchTableDoc[] =
    "_SearchTable(transactions, num_attributes, threshold, num_threads=None, strict=None)\n--\n\n"
    "A table converted once for the pieces of a split search at this threshold, read strictly\n"
    "(a tie or a NaN moves a column neither way) when strict is True";
constexpr char kChildrenDoc[] =
    "children($self, pattern, generators, first_item=0, end_item=None)\n--\n\n"
    "The closed patterns one level below the node that the items in [first_item, end_item) reach,\n"
    "in the search's order, as (pattern, generators, support) tuples; repeats are kept";
constexpr char kSubtreesDoc[] =
    "subtrees($self, first_places, branches)\n--\n\n"
    "For each (place, pattern, generators) branch, the nodes below it in pre-order that no\n"
    "earlier place records, as (pattern, generators, support) tuples";
constexpr char kFirstPlacesDoc[] =
    "_FirstPlaces(patterns)\n--\n\n"
    "The roots of the places of a split search in the merge order, and what its subtrees claim";

constexpr char kItemCodes[] = "a sequence of item codes";
constexpr char kPatterns[] = "a sequence of patterns";
constexpr char kBranches[] = "a sequence of branches";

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

bool is_ascending_below(const Pattern& codes, std::uint64_t end) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] >= end || (i > 0 && codes[i - 1] >= codes[i])) return false;
    }
    return true;
}

// The engines index their items by these codes and rebuild the support from the
// generators, so both are checked before a search reads them.
Result<Node> node_of(const SearchTable& table, Pattern pattern, Pattern generators) {
    const std::uint64_t num_codes = 2 * table.num_attributes;
    if (!is_ascending_below(pattern, num_codes) || !is_ascending_below(generators, num_codes)) {
        return fail(ErrorKind::ValueError, "a node's pattern and generators hold ascending distinct item codes below " +
                                               std::to_string(num_codes));
    }
    const bool generated = std::includes(pattern.begin(), pattern.end(), generators.begin(), generators.end());
    if (!generated || generators.empty() != pattern.empty()) {
        return fail(ErrorKind::ValueError, "a node's generators are a non-empty part of its pattern (both empty at the root)");
    }
    return Node{std::move(pattern), std::move(generators), 0};
}

Result<Ref> node_tuple(const Node& node) {
    return to_tuple(to_tuple_of(node.pattern), to_tuple_of(node.generators), node.support);
}

Result<Ref> new_search_table(PyTypeObject* type, std::vector<std::vector<double>> rows, std::uint64_t num_attributes,
                             std::uint64_t threshold, std::optional<std::uint64_t> num_threads,
                             std::optional<bool> strict) {
    // Only the first sizing in a process takes effect; a refusal is not an error.
    if (num_threads) (void)pool::configure(*num_threads);
    Result<SearchTable> table = [&] {
        WithoutInterpreterLock unlocked;
        return load_search_table(rows, num_attributes, threshold, strict.value_or(false));
    }();
    if (!table) return fail(std::move(table.error()));
    return wrap(type, SplitTable{std::move(*table), std::make_unique<SearchProgress>()});
}

Result<Ref> children(const SplitTable& split, Pattern pattern, Pattern generators,
                     std::optional<std::uint64_t> first_item, std::optional<std::uint64_t> end_item) {
    auto node = node_of(split.table, std::move(pattern), std::move(generators));
    if (!node) return fail(std::move(node.error()));
    Result<std::vector<Node>> found = [&] {
        WithoutInterpreterLock unlocked;
        return node_children(split.table, &*node, first_item.value_or(0), end_item.value_or(~std::uint64_t{0}),
                             split.counters.get());
    }();
    if (!found) return fail(std::move(found.error()));
    return to_list(*found, node_tuple);
}

Result<Ref> subtrees(const SplitTable& split, const SplitPlaces& places,
                     std::vector<BranchTuple::value_type> branch_tuples) {
    std::vector<Branch> branches;
    branches.reserve(branch_tuples.size());
    for (auto& [place, pattern, generators] : branch_tuples) {
        auto node = node_of(split.table, std::move(pattern), std::move(generators));
        if (!node) return fail(std::move(node.error()));
        branches.push_back(Branch{std::move(*node), place});
    }
    Result<std::vector<std::vector<Node>>> found = [&] {
        WithoutInterpreterLock unlocked;
        return mine_subtrees(split.table, std::span<const Branch>(branches), *places.places, split.counters.get());
    }();
    if (!found) return fail(std::move(found.error()));
    return to_list(*found, [](const std::vector<Node>& nodes) { return to_list(nodes, node_tuple); });
}

Result<Ref> candidates(const SplitTable& split) {
    return to_python(split.counters->candidates.load(std::memory_order_relaxed));
}

Result<Ref> new_first_places(PyTypeObject* type, std::vector<Pattern> patterns) {
    auto places = std::make_unique<FirstPlaces>();
    for (std::size_t p = 0; p < patterns.size(); ++p) places->note(patterns[p], p);
    return wrap(type, SplitPlaces{std::move(places)});
}

using Split = Shared<SplitTable>;

PyMethodDef table_methods[] = {
    method_entry<kChildrenDoc, children, Split, Codes, Codes, Index, Index>(),
    method_entry<kSubtreesDoc, subtrees, Split, Shared<SplitPlaces>, SequenceOf<BranchTuple, kBranches>>(),
    kEndOfMethods,
};

PyGetSetDef table_attributes[] = {
    attribute_entry<candidates, Split>("candidates"),
    kEndOfAttributes,
};

}  // namespace

template <>
PyTypeObject* class_type<SplitTable>() noexcept {
    return class_once<SplitTable>(
        kSearchTableDoc, {.construct = construct<kSearchTableDoc, new_search_table, Table, Index, Index, Index, Bool>,
                          .methods = table_methods,
                          .attributes = table_attributes});
}

template <>
PyTypeObject* class_type<SplitPlaces>() noexcept {
    return class_once<SplitPlaces>(
        kFirstPlacesDoc, {.construct = construct<kFirstPlacesDoc, new_first_places, SequenceOf<Codes, kPatterns>>});
}

}  // namespace vgn::py
