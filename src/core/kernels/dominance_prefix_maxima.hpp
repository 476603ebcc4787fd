// Prefix maxima over ranks while values are raised at single ranks: the sweeps' one tree.
//
// Contract: PrefixMaxima(storage, size) over words_for(size) words of `storage` holds no
// value; raise(rank, v) needs rank < size; below(rank) needs rank <= size and gives the
// largest value raised at a rank < `rank`, 0 for none. Values are kept as given (the
// sweeps pass maxima plus one, so that 0 means none).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vgn::dominance_detail {

// Maxima over the ranks below a given one while values are raised at single ranks. Up to
// some ten thousand ranks the binary prefix tree (Fenwick) is cheapest: it sits in the
// first cache levels. Beyond, it misses the cache at most of its twenty levels, and a tree
// of 16-way nodes takes over, each node one cache line holding, for each child, the
// maximum over the children before it: a query reads one entry per level and a raise
// rewrites one line per level.
class PrefixMaxima {
public:
    static constexpr std::uint32_t kFan = 16;
    static constexpr std::uint32_t kMostLevels = 8;  // 16^8 ranks cover any 32-bit count
    static constexpr std::uint32_t kMostBinary = 1u << 14;

    // Words of storage for ranks 0..size: the 16-way levels (about 16/15 of the ranks,
    // plus one partial node each) and room to align the first node to a cache line.
    static constexpr std::size_t words_for(std::size_t size) {
        return (size + 1) + (size + 1) / 15 + 1 + kFan * (kMostLevels + 1);
    }

    // Empty maxima for the ranks 0..size over `storage` of words_for(size) words.
    PrefixMaxima(std::uint32_t* storage, std::uint32_t size) : size_(size) {
        if (size < kMostBinary) {
            // Slot i (1-based) holds the maximum over the ranks [i - lowbit(i), i).
            entries_ = storage;
            std::memset(entries_, 0, (static_cast<std::size_t>(size) + 1) * sizeof(std::uint32_t));
            return;
        }
        const auto misalignment = reinterpret_cast<std::uintptr_t>(storage) % 64;
        entries_ = storage + (misalignment == 0 ? 0 : (64 - misalignment) / sizeof(std::uint32_t));
        std::size_t used = 0;
        std::size_t span = kFan;
        for (std::uint32_t level = 0;; ++level) {
            start_[level] = used;
            const std::size_t nodes = (static_cast<std::size_t>(size) + span) / span;
            used += nodes * kFan;
            if (nodes == 1) {
                levels_ = level + 1;
                break;
            }
            span *= kFan;
        }
        std::memset(entries_, 0, used * sizeof(std::uint32_t));
    }

    void raise(std::uint32_t rank, std::uint32_t v) {
        if (levels_ == 0) {
            for (std::uint32_t i = rank + 1; i <= size_; i += i & (0u - i)) {
                if (entries_[i] < v) entries_[i] = v;
            }
            return;
        }
        for (std::uint32_t level = 0; level < levels_; ++level) {
            const std::uint32_t shift = 4 * level;
            std::uint32_t* node = entries_ + start_[level] + static_cast<std::size_t>(rank >> (shift + 4)) * kFan;
            const std::uint32_t digit = (rank >> shift) & (kFan - 1);
            // All sixteen lanes, so that the loop compiles to a few vector operations.
            for (std::uint32_t j = 0; j < kFan; ++j) node[j] = j > digit ? std::max(node[j], v) : node[j];
        }
    }

    // Whether the 16-way levels are in use, and then the line of `rank` at the lowest
    // level: the one a sweep over random ranks misses, worth asking the cache for early.
    bool wide() const { return levels_ != 0; }
    const std::uint32_t* lowest_line(std::uint32_t rank) const {
        return entries_ + static_cast<std::size_t>(rank >> 4) * kFan;
    }

    // The largest value raised at a rank < `rank`, 0 for none.
    std::uint32_t below(std::uint32_t rank) const {
        std::uint32_t best = 0;
        if (levels_ == 0) {
            for (std::uint32_t i = rank; i > 0; i &= i - 1) best = std::max(best, entries_[i]);
            return best;
        }
        for (std::uint32_t level = 0; level < levels_; ++level) {
            const std::uint32_t shift = 4 * level;
            const std::size_t at = start_[level] + static_cast<std::size_t>(rank >> (shift + 4)) * kFan +
                                   ((rank >> shift) & (kFan - 1));
            best = std::max(best, entries_[at]);
        }
        return best;
    }

private:
    std::uint32_t* entries_;
    std::size_t start_[kMostLevels] = {};
    std::uint32_t size_;
    std::uint32_t levels_ = 0;  // 0 for the binary tree
};

}  // namespace vgn::dominance_detail
