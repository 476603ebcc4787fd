// The first place of the merge order that records each closed pattern, shared by the
// branches of a split search while they run.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "core/engines/mining_types.hpp"

namespace vgn {

// A branch may skip a pattern (and the search below it) that an earlier place records:
// everything below that pattern is recorded there or before. Safe to use from many
// threads at once.
class FirstPlaces {
public:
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
        if (it->second <= place) return false;
        it->second = place;
        return true;
    }

    // Whether no place before `place` records pattern (noting `place` when it is the
    // first). Unlike claim, a place may claim a pattern again: a branch searched a second
    // time (a retried task) must record what its first search recorded.
    bool claim_unless_earlier(const Pattern& pattern, std::uint64_t place) {
        Shard& shard = shard_of(pattern);
        std::lock_guard<std::mutex> lock(shard.mutex);
        auto [it, inserted] = shard.places.try_emplace(pattern, place);
        if (inserted) return true;
        if (it->second < place) return false;
        it->second = place;
        return true;
    }

private:
    struct Shard {
        std::mutex mutex;
        std::unordered_map<Pattern, std::uint64_t, PatternHash> places;
    };
    Shard& shard_of(const Pattern& pattern) { return shards_[PatternHash{}(pattern) % shards_.size()]; }
    std::array<Shard, 64> shards_;
};

}  // namespace vgn
