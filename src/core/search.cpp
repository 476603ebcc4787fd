/*
 * Enumerates closed patterns depth first: each step adds one item to a pattern, measures the
 * support, closes the result and goes on below it. One search loop serves all runs, and a policy
 * object decides on stopping, duplicates, recording and descent. The sequential run keeps a set of
 * seen patterns. The pool run first splits the top of the tree into an ordered list of places,
 * explores the remaining branches in parallel, then merges in list order, so thread timing does
 * not decide the order of the results. Each thread works in its own Workspace; during the branch
 * loop the threads share the table of first places.
 */
#include "search.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "closure.hpp"
#include "output.hpp"
#include "pool.hpp"

namespace vgn {

// Mixes in each 64-bit code in one step, not byte by byte. The order of the codes matters, so
// equal patterns must hold their codes in the same order.
std::size_t PatternHash::operator()(const Pattern& pattern) const noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a over the codes
    for (std::uint64_t code : pattern) {
        hash ^= code;
        hash *= 0x100000001b3ULL;
    }
    return static_cast<std::size_t>(hash);
}

// Codes 1 and 4 give "[1, 4]"; an empty pattern gives "[]".
std::string pattern_text(const Pattern& pattern) {
    std::string text = "[";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(pattern[i]);
    }
    text += "]";
    return text;
}

namespace {

// Indents by two spaces per level, so depth 3 starts six columns in.
void trace(std::uint64_t depth, const std::string& text) {
    std::string line(2 * depth, ' ');
    line += text;
    write_progress_line(line);
}

// A closed pattern and the support measured for the candidate it closes.
struct Found {
    Pattern pattern;
    std::uint64_t support = 0;
};

// Working memory of one thread's search, reused from candidate to candidate: one support
// relation and one pattern per level of the stack.
struct Workspace {
    std::uint64_t rows = 0;
    std::uint64_t num_codes = 0;
    // Held by pointer so that a relation keeps its address when the vector grows: search keeps
    // using root_support, which may point at level 0, while it adds levels.
    std::vector<std::unique_ptr<SupportRelation>> supports;
    std::vector<Pattern> patterns;
    // The item each level tries next; it survives the descent, so a level resumes where it left
    // off.
    std::vector<std::uint64_t> next_items;
    Pattern candidate;
    Pattern closed;
    ChainScratch scratch;

    Status prepare(const MiningContext& context) {
        // Must be set before ensure_level, which sizes the relations by it.
        rows = context.item_index.num_rows;
        num_codes = 2 * context.num_attributes;
        candidate.reserve(num_codes + 1);
        closed.reserve(num_codes + 1);
        return allocate_chain_scratch(scratch, rows);
    }

    // Grows the three per-level vectors in step and keeps existing levels, so later candidates and
    // branches reuse their memory.
    Status ensure_level(std::uint64_t level) {
        while (supports.size() <= level) {
            auto relation = std::make_unique<SupportRelation>();
            if (auto status = allocate_support_relation(*relation, rows); !status) return status;
            supports.push_back(std::move(relation));
            patterns.emplace_back();
            patterns.back().reserve(num_codes + 1);
            next_items.push_back(0);
        }
        return {};
    }

    // Level 0 := the support relation of `pattern` (not empty).
    Status load_root(const Pattern& pattern, const MiningContext& context) {
        if (auto status = ensure_level(0); !status) return status;
        SupportRelation& root = *supports[0];
        const SupportRelation* parent = nullptr;
        // Starts with a null parent, then narrows the relation code by code; from the second code
        // on, parent and output are the same object. An empty pattern would leave level 0 as it
        // was, which is why the empty root is searched with a null support instead.
        for (std::uint64_t code : pattern) {
            (void)intersect_relations(parent, context.item_index.relation(code), root);
            parent = &root;
        }
        return {};
    }
};

// The search with an explicit stack (worker threads have small stacks). The policy
// decides when to stop, which closed patterns are new, what recording does and whether
// the search goes below a recorded pattern.
// At the root only the items in [first_item, end_item) are tried.
template <class Policy>
Status search(Workspace& ws, const MiningContext& context, const Pattern& root_pattern,
              const SupportRelation* root_support, std::uint64_t root_depth, Policy& policy,
              std::uint64_t first_item = 0, std::uint64_t end_item = ~std::uint64_t{0}) {
    // Items are the codes 0 to 2 * num_attributes - 1, so 3 attributes give items 0 to 5. Level 0
    // holds the root, and level n + 1 holds the pattern recorded from level n.
    const std::uint64_t num_codes = 2 * context.num_attributes;
    if (num_codes == 0) return {};
    if (auto status = ws.ensure_level(0); !status) return status;
    ws.patterns[0].assign(root_pattern.begin(), root_pattern.end());
    ws.next_items[0] = first_item;
    // The item range limits level 0 alone; deeper levels start at item 0 and run through all
    // codes.
    const std::uint64_t root_end = std::min(end_item, num_codes);
    std::uint64_t top = 0;
    const bool verbose = context.verbose;
    while (true) {
        const std::uint64_t level = top;
        if (ws.next_items[level] >= (level == 0 ? root_end : num_codes)) {
            if (level == 0) return {};
            --top;
            continue;
        }
        // Advanced before the item is tried, so that each continue below, and the return from a
        // deeper level, moves on to the following item.
        const std::uint64_t item = ws.next_items[level]++;
        // Grown before any reference into the levels is taken.
        if (auto status = ws.ensure_level(level + 1); !status) return status;
        const Pattern& pattern = ws.patterns[level];
        // Patterns are sorted, so one lookup answers both whether the item is present and where it
        // belongs. For pattern [2, 5] and item 3, place points at 5 and the candidate becomes [2,
        // 3, 5].
        const auto place = std::lower_bound(pattern.begin(), pattern.end(), item);
        if (place != pattern.end() && *place == item) continue;
        // Asked after the cheap membership test and before the support is measured, so a stop
        // takes effect between two candidates.
        if (auto status = policy.check(); !status) return status;

        const SupportRelation* current = level == 0 ? root_support : ws.supports[level].get();
        // Overwritten by each item tried at this level. Writes start at level 1, so a root
        // relation in level 0 stays intact for the whole search.
        SupportRelation& candidate_support = *ws.supports[level + 1];
        const auto support = support_oracle(pattern, item, current, candidate_support, ws.scratch, context);
        if (!support) continue;

        ws.candidate.assign(pattern.begin(), place);
        ws.candidate.push_back(item);
        ws.candidate.insert(ws.candidate.end(), place, pattern.end());
        const std::uint64_t depth = root_depth + level;
        if (verbose) {
            trace(depth, "Testing " + pattern_text(pattern) + " + " + std::to_string(item) +
                             ": support=" + std::to_string(*support) +
                             " (threshold=" + std::to_string(context.threshold) + ")");
        }
        // A true result drops the candidate before the policy sees it, so the pattern is not
        // marked as seen here.
        if (close_pattern(ws.candidate, item, candidate_support, context, ws.closed, !verbose)) {
            if (verbose) trace(depth, "Skipping " + pattern_text(ws.closed) + " (should be found from smaller item)");
            continue;
        }
        // is_new may also register the pattern, so it must be called once per find and before
        // record.
        if (!policy.is_new(ws.closed)) {
            if (verbose) trace(depth, "Skipping " + pattern_text(ws.closed) + " (duplicate)");
            continue;
        }
        // Recording before descending yields pre-order, which the merge of the parallel run relies
        // on.
        policy.record(ws.closed, *support, depth);
        if (!policy.descends()) continue;
        // Only the pattern is copied: the relation measured for the candidate already lies in
        // supports[level + 1] and serves the closed pattern as well.
        ws.patterns[level + 1].assign(ws.closed.begin(), ws.closed.end());
        ws.next_items[level + 1] = 0;
        top = level + 1;
    }
}

// Runs the interrupt hook on the calling thread when about 50 ms have passed.
class InterruptClock {
public:
    // Keeps a reference, so the hook must outlive the clock.
    explicit InterruptClock(const std::function<Status()>& hook) : hook_(hook) {}
    Status check() {
        if (!hook_) return {};
        const auto now = std::chrono::steady_clock::now();
        // The first call runs the hook at once. After a run at 0 ms, a call at 30 ms returns
        // success and one at 60 ms runs it again.
        if (polled_ && now - last_ < std::chrono::milliseconds(50)) return {};
        polled_ = true;
        last_ = now;
        return hook_();
    }

private:
    const std::function<Status()>& hook_;
    std::chrono::steady_clock::time_point last_{};
    bool polled_ = false;
};

// The set and the results belong to the caller. A pattern already in the set on entry is neither
// recorded nor searched below.
struct SequentialPolicy {
    InterruptClock clock;
    PatternSet& seen;
    std::vector<GradualPatternResult>& results;
    bool verbose;

    Status check() { return clock.check(); }
    bool is_new(const Pattern& closed) {
        if (seen.contains(closed)) return false;
        seen.insert(closed);
        return true;
    }
    void record(const Pattern& closed, std::uint64_t support, std::uint64_t depth) {
        GradualPatternResult result = pattern_result_from_codes(closed, support);
        if (verbose) trace(depth, "Found: " + result_text(result));
        results.push_back(std::move(result));
    }
    static bool descends() { return true; }
};

// For each closed pattern, the first place in the merge order that records it. A branch
// may skip a pattern (and the search below it) that an earlier place records: everything
// below that pattern is recorded there or before.
class FirstPlaces {
public:
    // Keeps the smallest place when a pattern is noted more than once.
    void note(const Pattern& pattern, std::uint64_t place) {
        Shard& shard = shard_of(pattern);
        std::lock_guard<std::mutex> lock(shard.mutex);
        auto [it, inserted] = shard.places.try_emplace(pattern, place);
        if (!inserted) it->second = std::min(it->second, place);
    }
    // Whether `place` is the first to record pattern (noting it when it is).
    bool claim(const Pattern& pattern, std::uint64_t place) {
        Shard& shard = shard_of(pattern);
        std::lock_guard<std::mutex> lock(shard.mutex);
        auto it = shard.places.find(pattern);
        if (it == shard.places.end()) {
            shard.places.emplace(pattern, place);
            return true;
        }
        // If place 7 claimed a pattern and place 3 asks later, 3 takes over and both record it;
        // the merge keeps the copy of 3. Place 9 is then refused. An equal place is refused too,
        // which stops a branch from recording its own root or a repeat.
        if (it->second <= place) return false;
        it->second = place;
        return true;
    }

private:
    struct Shard {
        std::mutex mutex;
        std::unordered_map<Pattern, std::uint64_t, PatternHash> places;
    };
    // A pattern maps to the same shard each time, so that shard's lock alone guards its entry.
    Shard& shard_of(const Pattern& pattern) { return shards_[PatternHash{}(pattern) % shards_.size()]; }
    // Threads wait for each other only when their patterns fall into the same shard.
    std::array<Shard, 64> shards_;
};

// One level below a branch root, without the duplicate rule (the merge applies it).
struct ExpandPolicy {
    pool::LoopControl& control;
    // Belongs to one task, so it is filled without a lock.
    std::vector<Found>& children;

    Status check() {
        // The error serves to leave search early. On the calling thread, stopped() also runs the
        // interrupt hook.
        if (control.stopped()) return fail(ErrorKind::RuntimeError, "stopped");
        return {};
    }
    static bool is_new(const Pattern&) { return true; }
    void record(const Pattern& closed, std::uint64_t support, std::uint64_t) { children.push_back({closed, support}); }
    static bool descends() { return false; }
};

// The whole search below a branch root, in pre-order.
struct BranchPolicy {
    pool::LoopControl& control;
    FirstPlaces& first_places;
    // Index in the list of places, the same number under which the branch root was noted.
    std::uint64_t place;
    std::vector<Found>& found;

    Status check() {
        if (control.stopped()) return fail(ErrorKind::RuntimeError, "stopped");
        return {};
    }
    bool is_new(const Pattern& closed) { return first_places.claim(closed, place); }
    void record(const Pattern& closed, std::uint64_t support, std::uint64_t) { found.push_back({closed, support}); }
    static bool descends() { return true; }
};

// A place of the merge order: a recorded pattern, or a branch still to be explored
// (its root recorded, then everything found below it).
struct Place {
    Found root;
    // Marks the starting place, which has no pattern to output.
    bool is_empty_root = false;
    // Turns false once the children of the root have become places of their own.
    bool branch = false;
    std::uint64_t depth = 0;
    std::vector<Found> below;
};

// Bounds the splitting where the tree is too narrow to reach the wanted number of branches.
constexpr std::uint64_t kMaxSplitRounds = 3;
constexpr std::uint64_t kBranchesPerThread = 32;

Result<std::vector<GradualPatternResult>> mine_on_pool(const MiningContext& context, std::uint64_t threads) {
    const std::uint64_t num_codes = 2 * context.num_attributes;
    // One entry per slot, filled on first use. No lock is needed, because a slot runs one body at
    // a time.
    std::vector<std::unique_ptr<Workspace>> workspaces(threads);
    auto workspace = [&](std::uint64_t slot) -> Result<Workspace*> {
        if (!workspaces[slot]) {
            auto ws = std::make_unique<Workspace>();
            if (auto status = ws->prepare(context); !status) return fail(status.error());
            workspaces[slot] = std::move(ws);
        }
        return workspaces[slot].get();
    };

    std::vector<Place> places;
    places.push_back(Place{Found{}, true, true, 0, {}});
    // Split the top of the tree until there are enough branches to share.
    for (std::uint64_t round = 0; round < kMaxSplitRounds; ++round) {
        std::vector<std::uint64_t> branches;
        for (std::uint64_t p = 0; p < places.size(); ++p) {
            if (places[p].branch) branches.push_back(p);
        }
        // With 4 threads, splitting ends at 128 branches. An empty list means that nothing is left
        // to explore, and the branch loop further down then has no work.
        if (branches.empty() || (round > 0 && branches.size() >= kBranchesPerThread * threads)) break;
        // A task per branch, or per item of a branch while there are few branches
        // (the root's candidates are the costliest of all).
        const std::uint64_t items_per_task = branches.size() < threads ? 1 : num_codes;
        // With 20 codes and 4 threads, a single branch gives 20 tasks of one item, while 6
        // branches give 6 tasks of 20 items. The division is exact in both cases.
        const std::uint64_t tasks_per_branch = num_codes / items_per_task;
        // One list per task, indexed by branch and then by item, so reading it in order restores
        // the sequential order whichever thread ran the task.
        std::vector<std::vector<Found>> children(branches.size() * tasks_per_branch);
        Status status = pool::parallel_for_polled(
            children.size(),
            [&](std::uint64_t i, std::uint64_t slot, pool::LoopControl& control) -> Status {
                auto ws = workspace(slot);
                if (!ws) return fail(ws.error());
                const Place& place = places[branches[i / tasks_per_branch]];
                // With 20 tasks per branch, task 27 is item 7 of branch 1.
                const std::uint64_t first_item = (i % tasks_per_branch) * items_per_task;
                const SupportRelation* root_support = nullptr;
                if (!place.is_empty_root) {
                    // Rebuilt for each task, since the slot may have worked on another branch
                    // before.
                    if (auto loaded = (*ws)->load_root(place.root.pattern, context); !loaded) return loaded;
                    root_support = (*ws)->supports[0].get();
                }
                ExpandPolicy policy{control, children[i]};
                return search(**ws, context, place.root.pattern, root_support, place.depth, policy, first_item,
                              first_item + items_per_task);
            },
            context.check_interrupt);
        if (!status) return fail(std::move(status.error()));

        std::vector<Place> split;
        std::uint64_t next_branch = 0;
        for (std::uint64_t p = 0; p < places.size(); ++p) {
            Place& place = places[p];
            if (!place.branch) {
                split.push_back(std::move(place));
                continue;
            }
            // The root stays directly ahead of its children, which keeps the list in pre-order.
            // The empty root is left out.
            if (!place.is_empty_root) split.push_back(Place{std::move(place.root), false, false, place.depth, {}});
            for (std::uint64_t t = 0; t < tasks_per_branch; ++t) {
                for (Found& kid : children[next_branch * tasks_per_branch + t]) {
                    split.push_back(Place{std::move(kid), false, true, place.depth + 1, {}});
                }
            }
            // Counts branches only, in the order in which their indices were collected, so it
            // matches the first index of children.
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
        // Finished places are noted too, and all of them before the loop starts. With a root at
        // place 6, branch 8 skips that pattern, while branch 4 claims it and place 6 is still
        // explored; the merge drops the repeats.
        first_places.note(places[p].root.pattern, p);
        if (places[p].branch) branches.push_back(p);
    }
    Status status = pool::parallel_for_polled(
        branches.size(),
        [&](std::uint64_t i, std::uint64_t slot, pool::LoopControl& control) -> Status {
            auto ws = workspace(slot);
            if (!ws) return fail(ws.error());
            Place& place = places[branches[i]];
            if (auto loaded = (*ws)->load_root(place.root.pattern, context); !loaded) return loaded;
            // Each task writes to the below list of its own place, so the list needs no lock.
            BranchPolicy policy{control, first_places, branches[i], place.below};
            return search(**ws, context, place.root.pattern, (*ws)->supports[0].get(), place.depth, policy);
        },
        context.check_interrupt);
    if (!status) return fail(std::move(status.error()));
    // Frees the relations of all slots before the results are built.
    workspaces.clear();

    std::vector<GradualPatternResult> results;
    PatternSet recorded;
    auto emit = [&](const Found& found) {
        // Branches may have recorded the same pattern; the first one in list order stays.
        if (!recorded.insert(found.pattern).second) return;
        results.push_back(pattern_result_from_codes(found.pattern, found.support));
    };
    for (const Place& place : places) {
        emit(place.root);
        for (const Found& found : place.below) emit(found);
    }
    return results;
}

}  // namespace

// Runs on an explicit stack despite its name. Results are appended as they are found, so after an
// error the caller's vector holds those found so far. The depth affects trace indentation alone.
Status mine_recursive(const Pattern& current_pattern, const SupportRelation* current_support,
                      const MiningContext& context, PatternSet& seen_patterns,
                      std::vector<GradualPatternResult>& results, std::uint64_t depth) {
    try {
        if (context.num_attributes == 0) return {};
        Workspace ws;
        if (auto status = ws.prepare(context); !status) return status;
        SequentialPolicy policy{InterruptClock(context.check_interrupt), seen_patterns, results, context.verbose};
        return search(ws, context, current_pattern, current_support, depth, policy);
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

Result<std::vector<GradualPatternResult>> mine_closed_patterns(const MiningContext& context) {
    try {
        const std::uint64_t threads = pool::thread_count();
        // A verbose run stays sequential, so its trace lines follow the order of the search.
        if (!context.verbose && threads > 1 && context.num_attributes > 0) {
            return mine_on_pool(context, threads);
        }
        PatternSet seen_patterns;
        std::vector<GradualPatternResult> results;
        Status status = mine_recursive(Pattern{}, nullptr, context, seen_patterns, results, 0);
        // Patterns found before the failure are discarded.
        if (!status) return fail(std::move(status.error()));
        return results;
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

}  // namespace vgn
