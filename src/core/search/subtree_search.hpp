// A search split across processes: the table converted once, the children of a node, and
// the subtrees below branches, for a coordinator that merges them in the sequential order.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/types/engine.hpp"
#include "core/index/conversion.hpp"
#include "core/index/pair_bounds.hpp"
#include "core/runtime/progress.hpp"
#include "core/search/first_places.hpp"
#include "core/engines/mining_types.hpp"
#include "core/types/error.hpp"
#include "core/types/found_patterns.hpp"

namespace vgn {

// What every search of a split run reads: the item index, the pair bounds and the engine
// of the rows at the run's threshold, all owned by a prepared table
// (table/prepared_table.hpp). Any number of searches may read it at the same time.
struct SearchTable {
    const ItemIndex& index;
    const PairBounds& bounds;
    Engine engine;  // never Auto
    std::uint64_t num_attributes;
    std::uint64_t threshold;
    // Supports shrink as patterns grow (supports_shrink in search_loop.hpp): the subtrees
    // walk ascending paths only, and those of distinct nodes share nothing.
    bool ascending_paths;
};

// Whether the index's supports shrink as patterns grow (see SearchTable::ascending_paths).
bool paths_ascend(const ItemIndex& index);

// A node to search below, its pattern and generators checked: ValueError unless both hold
// ascending distinct item codes below 2 * num_attributes and the generators are a
// non-empty part of the pattern (both empty at the root).
Result<Node> checked_node(std::uint64_t num_attributes, Pattern pattern, Pattern generators);

// The context every search of the table reads (nothing interrupts it from inside: the
// process that runs a piece stops by being stopped).
MiningContext search_context(const SearchTable& table, SearchProgress* progress = nullptr);

// The closed patterns one level below `node` (null: the empty pattern) that the items in
// [first_item, end_item) reach, in the search's order: the places that replace a branch
// when the coordinator splits it. With ascending paths only the items above the node's
// last generator are tried; otherwise two items may reach the same pattern, and both are
// listed (the merge drops the repeat). MemoryError only.
Result<std::vector<Node>> node_children(const SearchTable& table, const Node* node, std::uint64_t first_item,
                                        std::uint64_t end_item, SearchProgress* progress = nullptr);

// A node whose subtree is to be mined, and its place in the merge order.
struct Branch {
    Node node;
    std::uint64_t place = 0;
};

// Below each branch, in pre-order and without the branch's own node, the patterns that
// no earlier place records. With ascending paths that is the branch's whole subtree
// along ascending items. Otherwise a pattern that `first_places` holds for an earlier
// place is skipped with everything below it, and each pattern a branch records is
// claimed there for its place: the caller seeds first_places with the roots of every
// place, and may share it between calls of the same split run, also at the same time and
// also for a place that is mined again (a branch never skips what its own place claimed).
// Merging the places in order, dropping what an earlier one recorded, gives the
// sequential list. The branches run on the pool, the calling thread running `poll` (may
// be empty) about every 50 ms. With keep_generators, the generators of every pattern found
// are kept too. MemoryError, or the poll's error.
Result<BranchesFound> mine_subtrees(const SearchTable& table, std::span<const Branch> branches,
                                    FirstPlaces& first_places, SearchProgress* progress = nullptr,
                                    const std::function<Status()>* poll = nullptr, bool keep_generators = false);

// The same for any context, on at most `threads` pool threads (fewer where their
// workspaces would not fit in memory), the branches handed out in order, the calling
// thread running `poll` (may be empty). MemoryError, or the poll's error. The in-process
// pool and the cluster's workers both mine their branches here.
Result<BranchesFound> search_below_branches(const MiningContext& context, std::span<const Branch> branches,
                                            FirstPlaces& first_places, const std::function<Status()>& poll,
                                            std::uint64_t threads, bool keep_generators = false);

}  // namespace vgn
