// The one planner of a split search: the top of the search tree listed into branches whose
// subtrees can be mined apart (on the pool's threads or by a cluster's workers), grouped
// into tasks, and the one merge that puts what the tasks found in the sequential order.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/pool.hpp"
#include "core/engines/mining_types.hpp"
#include "core/types/datatypes.hpp"
#include "core/types/error.hpp"
#include "core/types/found_patterns.hpp"

namespace vgn {

struct SplitSettings {
    std::uint64_t workers = 1;  // threads or processes that will mine the tasks
    // A listed node whose estimate exceeds total / (split_share * workers) has its children
    // listed in turn (every node when split_share is 0), in at most max_rounds rounds of
    // listing (the root's included), and no further once a round lists enough_branches
    // nodes or more (0: no such stop).
    double split_share = 128;
    std::uint64_t max_rounds = 7;
    std::uint64_t enough_branches = 0;
    // Branches lighter than total / (tasks_per_worker * workers) are batched together, so
    // that the cost of handing out a task stays small beside its work.
    double tasks_per_worker = 32;
    // Threads that list the tree here (at most the pool's); 0: the whole pool.
    std::uint64_t listing_threads = 0;
};

// One level below a node, without the duplicate rule (the merge order applies it):
// every closed pattern the node's candidates reach, in the search's order.
struct ListPolicy {
    pool::LoopControl* control;  // may be null: nothing stops the listing
    std::vector<Node>& children;

    Status check() {
        if (control != nullptr && control->stopped()) return fail(ErrorKind::RuntimeError, "stopped");
        return {};
    }
    static bool is_new(const Pattern&) { return true; }
    void record(const Pattern& closed, const Pattern& generators, std::uint64_t support, std::uint64_t) {
        children.push_back({closed, generators, support});
    }
    static bool descends() { return false; }
    static std::uint64_t first_item(const Pattern&) { return 0; }
};

// Branches whose subtrees one worker mines, named by their place ids, heaviest first in
// the order settle() gives them. An estimate is relative: only its ratio to the others'
// means something.
struct SplitTask {
    double estimate = 0;
    std::vector<std::uint64_t> places;  // ascending ids
};

// Places are the nodes of the listed top of the tree. Id 0 is the root (the empty
// pattern); the others are numbered as they are listed. Below a place either nothing more
// is listed (a branch, whose subtree a task mines) or its children are places of their own.
class SplitPlan {
public:
    // The context is kept (its check_interrupt is not read: list_frontier takes the poll);
    // what it refers to must outlive the plan.
    SplitPlan(const MiningContext& context, SplitSettings settings);

    // Whether every branch has been handed out in a task.
    bool finished() const { return finished_; }

    // Lists the children of the current frontier on the pool, the calling thread running
    // `poll` about every 50 ms (may be empty). MemoryError, or the poll's error.
    Status list_frontier(const std::function<Status()>& poll);

    // Decides which listed nodes are listed further and hands out the tasks of the others'
    // children, heaviest first. Where subtrees share nothing the tasks come every round
    // (a worker may start while the rest is listed); otherwise all come after the last
    // round, once every place's position in the merge order is known.
    // With `further`, the listed nodes whose entry is non-zero are listed further (one
    // entry per listed_estimates() entry) instead of the settings' rule.
    std::vector<SplitTask> settle(const std::vector<std::uint8_t>* further = nullptr);
    // The estimates of the nodes that settle() decides about, in order, and (in `total`)
    // the estimate of the whole tree they are weighed against.
    std::vector<double> listed_estimates(double& total) const;

    const MiningContext& context() const { return context_; }
    std::uint64_t place_count() const { return places_.size(); }
    const Node& node(std::uint64_t id) const { return places_[id].node; }
    std::uint64_t depth(std::uint64_t id) const { return places_[id].depth; }
    // The place a branch claims patterns for (FirstPlaces): its position in the merge order
    // once that is known, and its id before (where subtrees share nothing and claims are
    // not made).
    std::uint64_t claim_place(std::uint64_t id) const;
    // The places' patterns in the merge order, the empty root first (known once finished).
    std::vector<Pattern> roots_in_order() const;
    // Whether subtrees of distinct places share nothing (no claims needed).
    bool ascending_paths() const { return ascending_; }

    // The sequential result: in the merge order, every place's pattern followed by what
    // was found below it (the range below[id] of lists, empty for a place that is not a
    // branch), each pattern where it first comes. Needs finished(); below.size() ==
    // place_count().
    FoundPatterns merge(std::span<const FoundPatterns> lists, std::span<const FoundRange> below) const;

private:
    double child_weight(std::uint64_t siblings, std::uint64_t i) const;

    struct Place {
        Node node;
        std::uint64_t depth = 0;
        std::vector<std::uint64_t> children;
    };

    std::vector<SplitTask> batch(std::vector<std::pair<double, std::uint64_t>>& branches, double total) const;
    void finish_order();

    MiningContext context_;
    SplitSettings settings_;
    bool ascending_ = false;
    bool finished_ = false;
    std::uint64_t round_ = 0;
    std::vector<Place> places_;
    std::vector<std::uint64_t> frontier_;    // ids whose children the next list_frontier lists
    bool listed_ = false;                    // the frontier's children are listed, not settled
    double settled_weight_ = 0;              // estimates of the branches handed out so far
    std::vector<std::pair<double, std::uint64_t>> held_;  // branches held back until the end
    std::vector<std::uint64_t> position_;    // by id: place in the merge order, or kDropped
    std::vector<std::uint64_t> order_;       // ids in the merge order
};

// What the tasks of a split run send back, compactly: for each branch of a task, the
// patterns found below it with their supports (generators only serve the search below a
// node and are left out). Little-endian 64-bit words: the branch count, then per branch
// its node count, then per node its support, its length and its item codes.
std::string pack_found_below(const BranchesFound& found);
// The branches of packed bytes, checked: ValueError unless they hold exactly `branches`
// branches of ascending distinct item codes below num_codes. The patterns come in one
// list, the branches' ranges in order.
Result<BranchesFound> unpack_found_below(std::string_view bytes, std::uint64_t branches, std::uint64_t num_codes);

}  // namespace vgn
