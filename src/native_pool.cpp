// Worker pool on oneTBB: one task_arena plus a global_control, created lazily, torn down
// before fork() (pthread_atfork prepare handler) and re-created lazily afterwards.
#include "native_pool.hpp"

#include <sched.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

namespace vgn::pool {
namespace {

// The fields are read and changed with mutex held, which is why the helpers below ask their caller
// to hold it.
struct PoolState {
    std::mutex mutex;
    std::uint64_t size = 0;   // 0: not configured and not started
    bool started = false;     // an arena exists (or existed before a fork tore it down)
    // Caps TBB's parallelism for as long as this object lives.
    std::unique_ptr<tbb::global_control> control;
    std::unique_ptr<tbb::task_arena> arena;
    std::optional<tbb::task_scheduler_handle> handle;
    bool atfork_registered = false;
};

PoolState& state() {
    static PoolState* s = new PoolState();  // never destroyed: usable until process exit
    return *s;
}

std::uint64_t default_size() {
    // The kernel answers EINVAL when the mask is too small for its CPU count, so the mask doubles
    // from CPU_SETSIZE until the call succeeds or the limit of 2^20 CPUs is passed.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(cpus));
        if (set == nullptr) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<std::size_t>(cpus));
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            // At least 1, because a size of 0 stands for "not configured".
            return count > 0 ? static_cast<std::uint64_t>(count) : 1;
        }
        CPU_FREE(set);
        if (errno != EINVAL) break;
    }
    // Reached when the affinity mask could not be read; hardware_concurrency() may itself return 0
    // for "unknown".
    const unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? hw : 1;
}

// Tears the arena down and waits for TBB's worker threads to exit. Caller holds the mutex.
void shut_down_locked(PoolState& s) {
    // No arena means nothing to stop, as at a second fork with no use of the pool in between.
    if (!s.arena) return;
    // The arena goes first: finalize waits for the worker threads and cannot succeed while an
    // arena is still active.
    s.arena->terminate();
    s.arena.reset();
    s.control.reset();
    if (s.handle) {
        (void)tbb::finalize(*s.handle, std::nothrow);
        s.handle.reset();
    }
}

void atfork_prepare() {
    PoolState& s = state();
    // Stays locked across the fork and is released by the two handlers below, so the child never
    // starts with a mutex held by a thread it does not have.
    s.mutex.lock();
    shut_down_locked(s);  // the size is kept; the pool re-creates itself on next use
}
void atfork_parent() { state().mutex.unlock(); }
void atfork_child() { state().mutex.unlock(); }

// Returns the arena, creating it (and the pool's size) when needed. Caller holds the mutex.
tbb::task_arena* ensure_started_locked(PoolState& s) {
    // Once set, the size survives a teardown, so an arena rebuilt after a fork has as many threads
    // as before.
    if (s.size == 0) s.size = default_size();
    if (!s.atfork_registered) {
        if (pthread_atfork(&atfork_prepare, &atfork_parent, &atfork_child) == 0) {
            // A failed registration leaves the flag unset and is tried again on the next call.
            s.atfork_registered = true;
        }
    }
    // Set before the arena is built, so configure() refuses a new size even if the start below
    // throws.
    s.started = true;
    if (!s.arena) {
        s.handle.emplace(tbb::attach{});
        s.control = std::make_unique<tbb::global_control>(
            tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(s.size));
        // The arena keeps one slot for the calling thread by default, so a size of 4 means the
        // caller and up to three workers.
        s.arena = std::make_unique<tbb::task_arena>(static_cast<int>(s.size));
        s.arena->initialize();
    }
    return s.arena.get();
}

Error error_from_exception(std::exception_ptr exception) {
    try {
        // std::bad_alloc is itself a std::exception, so its handler has to come first.
        std::rethrow_exception(exception);
    } catch (const std::bad_alloc&) {
        return Error{ErrorKind::MemoryError, ""};
    } catch (const std::exception& e) {
        return Error{ErrorKind::RuntimeError, std::string("Worker task failed: ") + e.what()};
    } catch (...) {
        return Error{ErrorKind::RuntimeError, "Worker task failed with an unknown exception"};
    }
}

}  // namespace

Status configure(std::uint64_t num_threads) {
    PoolState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // started covers a pool that has been put to use, size an earlier configure(). A refused count
    // changes neither, so a later call can still succeed.
    if (s.started || s.size != 0) {
        return fail(ErrorKind::RuntimeError, "The worker pool is already configured");
    }
    if (num_threads > kMaxThreads) {
        return fail(ErrorKind::RuntimeError,
                    "Cannot start " + std::to_string(num_threads) + " worker threads");
    }
    s.size = num_threads == 0 ? default_size() : num_threads;
    return {};
}

std::uint64_t thread_count() {
    PoolState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    try {
        ensure_started_locked(s);
    } catch (...) {
        // The size is fixed even if the threads could not be started now.
    }
    return s.size;
}

Status parallel_for(std::uint64_t count, const std::function<Status(std::uint64_t)>& body) {
    if (count == 0) return {};
    tbb::task_arena* arena = nullptr;
    {
        PoolState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        try {
            arena = ensure_started_locked(s);
        } catch (...) {
            return fail(error_from_exception(std::current_exception()));
        }
    }

    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::optional<Error> first_error;
    // Keeps the first error and drops later ones. The flag is raised after the error is stored.
    auto record = [&](Error error) {
        std::lock_guard<std::mutex> guard(error_mutex);
        if (!first_error) first_error = std::move(error);
        failed.store(true, std::memory_order_release);
    };

    try {
        // execute() returns once the loop has finished, so the lambdas can hold the locals above
        // by reference.
        arena->execute([&] {
            tbb::task_group_context context;
            tbb::parallel_for(
                tbb::blocked_range<std::uint64_t>(0, count),
                [&](const tbb::blocked_range<std::uint64_t>& range) {
                    for (std::uint64_t i = range.begin(); i != range.end(); ++i) {
                        // Cancelling the group stops TBB from starting further ranges; this test
                        // also ends the ranges that are already running.
                        if (failed.load(std::memory_order_acquire)) return;
                        try {
                            Status status = body(i);
                            if (!status) {
                                record(std::move(status.error()));
                                context.cancel_group_execution();
                                return;
                            }
                        } catch (...) {
                            // Caught here, inside the task, so an exception ends the loop in the
                            // same way as a returned failure.
                            record(error_from_exception(std::current_exception()));
                            context.cancel_group_execution();
                            return;
                        }
                    }
                },
                context);
        });
    } catch (...) {
        // Takes what TBB itself throws, since exceptions of the bodies were handled above.
        record(error_from_exception(std::current_exception()));
    }
    // No lock is needed, as no task is running any more.
    if (first_error) return fail(std::move(*first_error));
    return {};
}

}  // namespace vgn::pool
