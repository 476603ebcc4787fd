// Longest-path lengths and gradual support spread over the worker pool.
#include "core/matrix/paths.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "core/matrix/path_walk.hpp"
#include "core/runtime/pool.hpp"

namespace vgn {
namespace {

// Entries written by one worker and read by others: each is a single relaxed atomic,
// and two workers that both compute a node write the same value.
struct SharedMemo {
    std::vector<std::atomic<std::uint64_t>>& lengths;
    std::uint64_t get(std::uint64_t node) const { return lengths[node].load(std::memory_order_relaxed); }
    void set(std::uint64_t node, std::uint64_t length) { lengths[node].store(length, std::memory_order_relaxed); }
};

// Per-walk working memory, handed from walk to walk: after a walk that did not fail
// every on-path mark is back to 0.
struct WalkScratch {
    std::vector<std::uint8_t> on_path;
    std::vector<PathFrame> stack;
};

class ScratchShelf {
public:
    explicit ScratchShelf(std::uint64_t n) : n_(n) {}
    std::unique_ptr<WalkScratch> take() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                std::unique_ptr<WalkScratch> scratch = std::move(free_.back());
                free_.pop_back();
                return scratch;
            }
        }
        auto scratch = std::make_unique<WalkScratch>();
        scratch->on_path.assign(n_, 0);
        return scratch;
    }
    void give_back(std::unique_ptr<WalkScratch> scratch) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(std::move(scratch));
    }

private:
    std::uint64_t n_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<WalkScratch>> free_;
};

// A copy made in slices with `poll` run between them: copying a large matrix takes its
// page faults, about a second per half gigabyte.
Result<std::vector<std::uint8_t>> polled_copy(const std::vector<std::uint8_t>& cells,
                                              const std::function<Status()>& poll) {
    constexpr std::size_t kSlice = std::size_t{16} << 20;
    std::vector<std::uint8_t> copy;
    copy.reserve(cells.size());
    pool::PollClock clock(&poll, true);
    for (std::size_t first = 0; first < cells.size(); first += kSlice) {
        if (auto status = clock.poll(); !status) return fail(std::move(status.error()));
        const std::size_t last = std::min(cells.size(), first + kSlice);
        copy.insert(copy.end(), cells.begin() + static_cast<std::ptrdiff_t>(first),
                    cells.begin() + static_cast<std::ptrdiff_t>(last));
    }
    return copy;
}

}  // namespace

Result<std::vector<std::uint64_t>> compute_path_lengths_parallel(
    const BoolMatrix& matrix, std::optional<std::uint64_t> num_threads, const std::function<Status()>& poll) {
    if (num_threads.has_value()) (void)pool::configure(*num_threads);
    const std::uint64_t n = matrix.size;
    if (n < kParallelThreshold) return compute_path_lengths(matrix, poll);
    try {
        // Snapshot: the workers read only this private copy and the memo table.
        auto snapshot = polled_copy(matrix.cells, poll);
        if (!snapshot) return fail(std::move(snapshot.error()));
        const std::vector<std::uint8_t>& cells = *snapshot;
        if (cells.size() / n != n || cells.size() % n != 0) {
            return fail(ErrorKind::SystemError, "BoolMatrix cells do not match its size");
        }
        std::vector<std::atomic<std::uint64_t>> memo(n);
        for (auto& entry : memo) entry.store(0, std::memory_order_relaxed);
        SharedMemo shared{memo};
        ScratchShelf shelf(n);
        const auto walk = [&](std::uint64_t v, std::uint64_t, pool::LoopControl& control) -> Status {
            if (shared.get(v) != 0) return {};
            std::unique_ptr<WalkScratch> scratch = shelf.take();
            // The loop's own error (the poll's, or another walk's) is the one returned.
            const auto stop = [&]() -> Status {
                if (control.stopped()) return fail(ErrorKind::RuntimeError, "stopped");
                return {};
            };
            Status walked =
                walk_longest_paths(v, ByteRows{cells.data(), n}, shared, scratch->on_path, scratch->stack, stop);
            // A failed walk leaves marks behind; its scratch is dropped, and the loop stops anyway.
            if (walked) shelf.give_back(std::move(scratch));
            return walked;
        };
        Status status = pool::parallel_for_polled(n, walk, poll);
        if (!status) return fail(std::move(status.error()));
        std::vector<std::uint64_t> result(n);
        for (std::uint64_t v = 0; v < n; ++v) result[v] = memo[v].load(std::memory_order_relaxed);
        return result;
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

Result<std::uint64_t> compute_gradual_support_parallel(
    const BoolMatrix& matrix, std::optional<std::uint64_t> num_threads, const std::function<Status()>& poll) {
    auto lengths = compute_path_lengths_parallel(matrix, num_threads, poll);
    if (!lengths) return fail(std::move(lengths.error()));
    std::uint64_t best = 0;
    for (std::uint64_t length : *lengths) best = std::max(best, length);
    return best;
}

}  // namespace vgn
