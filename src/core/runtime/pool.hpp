// The one process-wide worker pool (oneTBB) that every parallel loop of the core runs on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "core/types/error.hpp"

namespace vgn::pool {

// Runs a poll hook when about 50 ms have passed since the last run (the first call runs
// it at once unless `wait_first`): the one interval at which every long call on the
// calling thread looks for interrupts.
class PollClock {
public:
    static constexpr std::chrono::milliseconds kInterval{50};
    explicit PollClock(const std::function<Status()>* hook, bool wait_first = false) noexcept
        : hook_(hook), last_(std::chrono::steady_clock::now()), polled_(wait_first) {}
    // The hook's answer when it ran, success otherwise.
    Status poll() {
        if (hook_ == nullptr || !*hook_) return {};
        const auto now = std::chrono::steady_clock::now();
        if (polled_ && now - last_ < kInterval) return {};
        polled_ = true;
        last_ = now;
        return (*hook_)();
    }

private:
    const std::function<Status()>* hook_;
    std::chrono::steady_clock::time_point last_;
    bool polled_;
};

// Largest thread count the pool accepts; a larger request is refused. Far above the CPUs
// one process gets, and above what oneTBB starts (at least 256 workers, 4 per CPU).
inline constexpr std::uint64_t kMaxThreads = 4096;

// Fixes the pool size before first use. 0 means the default: the number of CPUs this
// process may run on (sched_getaffinity). RuntimeError if the pool was already configured
// or already started, or if the count exceeds kMaxThreads; the pool is then unchanged.
// When it starts, the pool takes fewer threads than asked if the process may not start
// that many: at most half of what RLIMIT_NPROC, the pids cgroup, the kernel's tables and
// the address-space limit leave (see thread_limits.hpp), and no more than a probe could
// start just before.
Status configure(std::uint64_t num_threads);

// The size 0 asks for: the number of CPUs this process may run on (at least 1).
std::uint64_t default_size();

// Number of threads a loop started on this thread runs with (the calling thread included):
// the pool's, or fewer while a CallThreads of this thread says so. Starts the pool with the
// default size if it has not been configured or started yet. An error when oneTBB failed
// to start the threads (RuntimeError, or MemoryError): the pool then goes on with the
// calling thread alone, and later calls give 1.
Result<std::uint64_t> thread_count();

// While it lives, every loop that the thread which made it starts (parallel_for_polled,
// parallel_for, and thread_count() that sizes their workspaces) runs with at most
// `max_threads` threads, the calling thread included; 0 lifts the bound, so that loops use
// the whole pool. The pool itself is neither started nor resized: the bound only limits
// how many of its workers one loop enlists, so threads with different bounds share it,
// each loop within its own. One made inside another replaces its bound until it ends.
// Neither copied nor moved: it restores the bound it replaced when it ends.
class CallThreads {
public:
    explicit CallThreads(std::uint64_t max_threads) noexcept;
    ~CallThreads();
    CallThreads(const CallThreads&) = delete;
    CallThreads& operator=(const CallThreads&) = delete;

private:
    std::uint64_t replaced_;
};

// The most distinct threads that ran bodies of one loop started on this thread since the
// last call (0: no loop ran a body); resets the count. What a call's thread bound allowed
// can be read off it, by counts: a loop never runs on more threads than its bound.
std::uint64_t take_loop_threads() noexcept;


// Handed to every body of parallel_for_polled. stopped() is cheap enough to call once per
// small step: on a worker it reads the shared stop flag; on the calling thread it also
// runs the loop's poll hook whenever about 50 ms have passed since the last poll.
struct PolledLoop;
class LoopControl {
public:
    LoopControl(PolledLoop& loop, bool on_calling_thread) noexcept
        : loop_(loop), on_calling_thread_(on_calling_thread) {}
    bool stopped();

private:
    PolledLoop& loop_;
    bool on_calling_thread_;
};

// Runs body(index, slot, control) for every index in [0, count), handing the indices out
// in ascending order to the calling thread (slot 0) and to up to thread_count() - 1 pool
// workers (slots 1 ...); a slot runs one body at a time. The calling thread works too and,
// while it waits for the workers, wakes up about every 50 ms to run poll. poll runs on
// the calling thread only, so it may use thread-bound state. A failing poll or body sets
// the stop flag; bodies should return soon after stopped() turns true. The poll's error
// wins over a body's. poll may be empty. If the pool cannot start its threads, the error
// of thread_count() is returned and no body runs. At most `max_slots` slots run at once,
// and no more than thread_count() gives on the calling thread.
Status parallel_for_polled(std::uint64_t count,
                           const std::function<Status(std::uint64_t, std::uint64_t, LoopControl&)>& body,
                           const std::function<Status()>& poll,
                           std::uint64_t max_slots = ~std::uint64_t{0});

// parallel_for_polled without a poll hook: body(i) for every i in [0, count); the caller
// blocks until all are done. After the first failure no further work is handed out; one
// failure is returned. Exceptions thrown by a body are caught (std::bad_alloc gives
// MemoryError). Must not be called from inside a body.
Status parallel_for(std::uint64_t count, const std::function<Status(std::uint64_t)>& body);

}  // namespace vgn::pool
