// What an engine and a search policy provide to the search loop (search_loop.hpp).
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>

#include "core/engines/mining_types.hpp"
#include "core/types/error.hpp"

namespace vgn {

// One thread's working memory of an engine, reused from candidate to candidate. The loop
// keeps a stack of levels: level L holds the pattern at depth L below the search's root.
//   prepare(context)        sizes what every candidate needs (MemoryError when it cannot)
//   ensure_level(level)     makes room for the stack to reach `level`
//   load_root(root, ctx)    level 0 := the root node (null: the empty pattern)
//   measure(level, pattern, generators, item, ctx)
//                           the support of pattern + item (pattern being the one at
//                           `level`, generators its generators), or nothing when the
//                           candidate misses the threshold; what close() needs of the
//                           candidate is kept at level + 1
//   close(level, candidate, item, ctx, closed, stop_early)
//                           `closed` := the closure of the candidate just measured;
//                           true when the closure adds an item below `item` (then the
//                           pattern is met from a smaller item; with stop_early the answer
//                           comes as soon as that is known, and `closed` is incomplete)
//   bytes(context)          what prepare() and a few levels may allocate, so that a
//                           caller can size its threads before starting them
template <class W>
concept EngineWorkspace = std::default_initializable<W> &&
    requires(W workspace, const MiningContext& context, std::uint64_t n, const Pattern& pattern,
             const Node* root, Pattern& closed, bool stop_early) {
        { workspace.prepare(context) } -> std::same_as<Status>;
        { workspace.ensure_level(n) } -> std::same_as<Status>;
        { workspace.load_root(root, context) } -> std::same_as<Status>;
        { workspace.measure(n, pattern, pattern, n, context) } -> std::same_as<std::optional<std::uint64_t>>;
        { workspace.close(n, pattern, n, context, closed, stop_early) } -> std::same_as<bool>;
        { W::bytes(context) } -> std::same_as<std::uint64_t>;
    };

// What a search does with what it finds:
//   check()                        polled before every candidate; an error stops the search
//   is_new(closed)                 whether a closed pattern is recorded here (or was met)
//   record(closed, generators, support, depth)
//   descends()                     whether the search goes below a recorded pattern
//   first_item(generators)         the first item tried below a recorded pattern
template <class P>
concept SearchPolicy = requires(P policy, const P& view, const Pattern& pattern, std::uint64_t n) {
    { policy.check() } -> std::same_as<Status>;
    { policy.is_new(pattern) } -> std::same_as<bool>;
    policy.record(pattern, pattern, n, n);
    { view.descends() } -> std::convertible_to<bool>;
    { view.first_item(pattern) } -> std::same_as<std::uint64_t>;
};

}  // namespace vgn
