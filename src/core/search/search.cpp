/*
 * Lists closed frequent patterns, choosing between the pool and a depth-first walk on the calling
 * thread. The walk itself is the shared search loop, and the policy here supplies its decisions:
 * when to poll, what counts as new, how to record and where a child node starts. The results and
 * the set of seen patterns grow together, one entry per recorded pattern.
 */
#include "core/search/search.hpp"

#include <new>
#include <utility>

#include "core/engines/engines.hpp"
#include "core/runtime/pool.hpp"
#include "core/search/search_loop.hpp"

namespace vgn {

// The order of the codes changes the hash, so two equal patterns must both be kept ascending to
// meet in a set.
std::size_t PatternHash::operator()(const Pattern& pattern) const noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a over the codes
    for (std::uint64_t code : pattern) {
        hash ^= code;
        hash *= 0x100000001b3ULL;
    }
    return static_cast<std::size_t>(hash);
}

namespace {

struct SequentialPolicy {
    pool::PollClock clock;
    FoundPatterns& results;
    FoundPatternSet& seen;  // every pattern of results
    bool verbose;
    bool ascending;  // quiet, and supports shrink: only ascending paths are walked

    Status check() { return clock.poll(); }
    bool is_new(const Pattern& closed) const { return !seen.contains(closed); }
    void record(const Pattern& closed, const Pattern&, std::uint64_t support, std::uint64_t depth) {
        if (verbose) trace(depth, "Found: " + pattern_text(closed, support));
        results.add(closed, support);
        // The set is given an index, not a pattern, so the pattern has to be in results first.
        seen.insert(results.size() - 1);
    }
    static bool descends() { return true; }
    // Generators {0, 4} make the child start at item 5 when ascending; otherwise it starts at 0
    // and is_new drops the repeats.
    std::uint64_t first_item(const Pattern& generators) const { return ascending ? ascending_start(generators) : 0; }
};

template <class Workspace>
Result<FoundPatterns> mine_sequentially(const MiningContext& context) {
    FoundPatterns results;
    if (context.num_attributes == 0) return results;
    SearchState<Workspace> state;
    if (auto status = state.prepare(context); !status) return fail(std::move(status.error()));
    FoundPatternSet seen(results);
    // The verbose trace shows every candidate of the full search, so it walks every path.
    const bool ascending = !context.verbose && supports_shrink(context.item_index);
    SequentialPolicy policy{pool::PollClock(&context.check_interrupt), results, seen, context.verbose, ascending};
    if (auto status = search(state, context, nullptr, 0, policy); !status) return fail(std::move(status.error()));
    return results;
}

}  // namespace

Result<FoundPatterns> mine_closed_patterns(const MiningContext& context) {
    try {
        auto threads = pool::thread_count();
        if (!threads) return fail(std::move(threads.error()));
        // Verbose runs stay on one thread because their trace lines follow the order of the walk.
        if (!context.verbose && *threads > 1 && context.num_attributes > 0) {
            return mine_on_pool(context, *threads);
        }
        return with_workspace(context.engine, [&]<class Workspace>(std::type_identity<Workspace>) {
            return mine_sequentially<Workspace>(context);
        });
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

}  // namespace vgn
