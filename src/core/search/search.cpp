#include "core/search/search.hpp"

#include <new>
#include <utility>

#include "core/engines/engines.hpp"
#include "core/runtime/pool.hpp"
#include "core/search/search_loop.hpp"

namespace vgn {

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
    PatternSet& seen;
    std::vector<GradualPatternResult>& results;
    bool verbose;
    bool ascending;  // quiet, and supports shrink: only ascending paths are walked

    Status check() { return clock.poll(); }
    bool is_new(const Pattern& closed) {
        if (seen.contains(closed)) return false;
        seen.insert(closed);
        return true;
    }
    void record(const Pattern& closed, const Pattern&, std::uint64_t support, std::uint64_t depth) {
        GradualPatternResult result = pattern_result_from_codes(closed, support);
        if (verbose) trace(depth, "Found: " + result_text(result));
        results.push_back(std::move(result));
    }
    static bool descends() { return true; }
    std::uint64_t first_item(const Pattern& generators) const { return ascending ? ascending_start(generators) : 0; }
};

template <class Workspace>
Result<std::vector<GradualPatternResult>> mine_sequentially(const MiningContext& context) {
    std::vector<GradualPatternResult> results;
    if (context.num_attributes == 0) return results;
    SearchState<Workspace> state;
    if (auto status = state.prepare(context); !status) return fail(std::move(status.error()));
    PatternSet seen;
    // The verbose trace shows every candidate of the full search, so it walks every path.
    const bool ascending = !context.verbose && supports_shrink(context.item_index);
    SequentialPolicy policy{pool::PollClock(&context.check_interrupt), seen, results, context.verbose, ascending};
    if (auto status = search(state, context, nullptr, 0, policy); !status) return fail(std::move(status.error()));
    return results;
}

}  // namespace

Result<std::vector<GradualPatternResult>> mine_closed_patterns(const MiningContext& context) {
    try {
        auto threads = pool::thread_count();
        if (!threads) return fail(std::move(threads.error()));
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
