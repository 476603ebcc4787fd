// The depth-first longest-path walk shared by the path lengths of matrices and of bit relations.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/matrix/matrix.hpp"
#include "core/types/error.hpp"

namespace vgn {

// Bit k set when cell k of the 64 cells at `cells` is true (`count` <= 64 cells).
inline std::uint64_t true_cell_mask(const std::uint8_t* cells, std::uint64_t count) {
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    if (count == 64) {
        const __m128i zero = _mm_setzero_si128();
        for (int part = 0; part < 4; ++part) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + 16 * part));
            const auto zeros = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
            mask |= static_cast<std::uint64_t>(~zeros & 0xFFFFu) << (16 * part);
        }
        return mask;
    }
#endif
    for (std::uint64_t k = 0; k < count; ++k) mask |= static_cast<std::uint64_t>(cells[k] != 0) << k;
    return mask;
}

// One node on the walk: the block of 64 columns being read, the successors in that block
// not yet looked at, and the best length through the successors seen so far.
struct PathFrame {
    std::uint64_t node;
    std::uint64_t block;
    std::uint64_t pending;
    std::uint64_t best;
};

// Rows of byte cells (a BoolMatrix): successors of a node read 64 cells at a time.
struct ByteRows {
    const std::uint8_t* cells;
    std::uint64_t n;
    std::uint64_t size() const { return n; }
    std::uint64_t block(std::uint64_t node, std::uint64_t first) const {
        const std::uint64_t count = n - first < 64 ? n - first : 64;
        return true_cell_mask(cells + node * n + first, count);
    }
};

// A walk that nothing stops.
struct Unstoppable {
    Status operator()() const { return {}; }
};

// Walks depth first from `start` over the successors that `rows` gives (rows.block(node,
// first) is the mask of the successors among nodes first .. first + 63), filling memo[v]
// (0 = not computed) for every node it finishes, with an explicit stack so that the depth
// is bounded by memory only. A node met again while it is still on this walk's own stack
// is a cycle: ValueError kCycleMessage. `Memo` reads and writes one entry at a time, so a
// memo shared between threads may be atomic. `stop()` is asked before each node is entered
// or finished (a step of at most one row's cells); its error ends the walk.
template <class Rows, class Memo, class Stop = Unstoppable>
Status walk_longest_paths(std::uint64_t start, const Rows& rows, Memo& memo, std::vector<std::uint8_t>& on_path,
                          std::vector<PathFrame>& stack, Stop&& stop = Stop{}) {
    if (memo.get(start) != 0) return {};
    const std::uint64_t n = rows.size();
    stack.clear();
    stack.push_back(PathFrame{start, 0, rows.block(start, 0), 0});
    on_path[start] = 1;
    while (!stack.empty()) {
        if (Status status = stop(); !status) {
            for (const PathFrame& open : stack) on_path[open.node] = 0;
            return status;
        }
        PathFrame& frame = stack.back();
        bool descended = false;
        while (true) {
            while (frame.pending != 0) {
                const auto bit = static_cast<std::uint64_t>(__builtin_ctzll(frame.pending));
                const std::uint64_t successor = frame.block + bit;
                const std::uint64_t length = memo.get(successor);
                if (length == 0) {
                    if (on_path[successor] != 0) {
                        for (const PathFrame& open : stack) on_path[open.node] = 0;
                        return fail(ErrorKind::ValueError, kCycleMessage);
                    }
                    // The bit stays pending: its length is read once the successor is done.
                    on_path[successor] = 1;
                    stack.push_back(PathFrame{successor, 0, rows.block(successor, 0), 0});
                    descended = true;
                    break;
                }
                if (length + 1 > frame.best) frame.best = length + 1;
                frame.pending &= frame.pending - 1;
            }
            if (descended) break;
            frame.block += 64;
            if (frame.block >= n) break;
            frame.pending = rows.block(frame.node, frame.block);
        }
        if (descended) continue;
        memo.set(frame.node, frame.best < 2 ? 1 : frame.best);
        on_path[frame.node] = 0;
        stack.pop_back();
    }
    return {};
}

}  // namespace vgn
