// The values the search passes around: patterns, nodes of the search tree and the run's context.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "core/types/engine.hpp"
#include "core/index/conversion.hpp"
#include "core/index/pair_bounds.hpp"
#include "core/runtime/progress.hpp"
#include "core/types/error.hpp"

namespace vgn {

using Pattern = std::vector<std::uint64_t>;  // ascending, distinct item codes

struct PatternHash {
    std::size_t operator()(const Pattern& pattern) const noexcept;
};
using PatternSet = std::unordered_set<Pattern, PatternHash>;

// Closed patterns counted once each, from many threads at once. Where supports do not
// shrink, the branches of a parallel search may record a pattern more than once (the
// merge keeps one), while the pattern limit counts what the result will hold.
class DistinctPatterns {
public:
    // Whether the pattern was not counted before (counting it).
    bool count(const Pattern& pattern) {
        Shard& shard = shards_[PatternHash{}(pattern) % shards_.size()];
        std::lock_guard<std::mutex> lock(shard.mutex);
        return shard.patterns.insert(pattern).second;
    }

private:
    struct Shard {
        std::mutex mutex;
        PatternSet patterns;
    };
    std::array<Shard, 64> shards_;
};

// A closed pattern recorded by the search. Its support set is the intersection of the
// relations of `generators` alone (the items added on the way down), which every item the
// closure added contains; the engines measure and re-load a node from its generators.
struct Node {
    Pattern pattern;
    Pattern generators;  // ascending
    std::uint64_t support = 0;
};

// Read-only record lent by mine() to the enumeration.
struct MiningContext {
    const ItemIndex& item_index;
    std::uint64_t num_attributes = 0;
    std::uint64_t threshold = 0;
    bool verbose = false;
    // Runs on the thread that called mine() only, about every 50 ms while mining; a failure
    // stops the enumeration with that error. May be empty.
    const std::function<Status()>& check_interrupt;
    SearchProgress* progress = nullptr;  // may be null
    // Relations or Orders (never Auto); Orders needs an index built with IndexKind::Orders.
    Engine engine = Engine::Relations;
    const PairBounds* pair_bounds = nullptr;  // may be null or empty
    // Set where one pattern may be recorded twice: progress counts each pattern once.
    DistinctPatterns* distinct = nullptr;
};

}  // namespace vgn
