#include "native_paths_parallel.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "native_pool.hpp"

namespace vgn {
namespace {

struct Frame {
    std::uint64_t node;
    std::uint64_t next_col;  // next column of the row to look at
    std::uint64_t best;
};

// The parallel rec_compute(v): depth first with an explicit stack (worker stacks are
// small). Nodes on this task's own stack are marked; meeting one again is a cycle.
// Memo entries are atomics read and written one at a time (0 = not computed).
Status compute_from(std::uint64_t start, const std::vector<std::uint8_t>& cells, std::uint64_t n,
                    std::vector<std::atomic<std::uint64_t>>& memo) {
    if (memo[start].load(std::memory_order_relaxed) != 0) return {};
    std::vector<std::uint8_t> on_stack(n, 0);
    std::vector<Frame> stack;
    stack.push_back(Frame{start, 0, 0});
    on_stack[start] = 1;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const std::uint8_t* row = cells.data() + frame.node * n;
        bool descended = false;
        for (std::uint64_t j = frame.next_col; j < n; ++j) {
            if (row[j] == 0) continue;
            const std::uint64_t length = memo[j].load(std::memory_order_relaxed);
            if (length == 0) {
                if (on_stack[j] != 0) return fail(ErrorKind::ValueError, kCycleMessage);
                frame.next_col = j;  // memo[j] is read again when the child is done
                on_stack[j] = 1;
                stack.push_back(Frame{j, 0, 0});
                descended = true;
                break;
            }
            frame.best = std::max(frame.best, length + 1);
        }
        if (descended) continue;
        const std::uint64_t node = frame.node;
        memo[node].store(frame.best < 2 ? 1 : frame.best, std::memory_order_relaxed);
        on_stack[node] = 0;
        stack.pop_back();
    }
    return {};
}

}  // namespace

Result<std::vector<std::uint64_t>> compute_path_lengths_parallel(
    const BoolMatrix& matrix, std::optional<std::uint64_t> num_threads) {
    if (num_threads.has_value()) (void)pool::configure(*num_threads);
    const std::uint64_t n = matrix.size;
    if (n < kParallelThreshold) return compute_path_lengths(matrix);
    try {
        // Snapshot: the workers read only this private copy and the memo table.
        const std::vector<std::uint8_t> cells(matrix.cells);
        if (cells.size() / n != n || cells.size() % n != 0) {
            return fail(ErrorKind::SystemError, "BoolMatrix cells do not match its size");
        }
        std::vector<std::atomic<std::uint64_t>> memo(n);
        for (auto& entry : memo) entry.store(0, std::memory_order_relaxed);
        Status status = pool::parallel_for(
            n, [&](std::uint64_t v) { return compute_from(v, cells, n, memo); });
        if (!status) return fail(std::move(status.error()));
        std::vector<std::uint64_t> result(n);
        for (std::uint64_t v = 0; v < n; ++v) result[v] = memo[v].load(std::memory_order_relaxed);
        return result;
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

Result<std::uint64_t> compute_gradual_support_parallel(
    const BoolMatrix& matrix, std::optional<std::uint64_t> num_threads) {
    auto lengths = compute_path_lengths_parallel(matrix, num_threads);
    if (!lengths) return fail(std::move(lengths.error()));
    std::uint64_t best = 0;
    for (std::uint64_t length : *lengths) best = std::max(best, length);
    return best;
}

}  // namespace vgn
