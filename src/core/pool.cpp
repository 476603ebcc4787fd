// Worker pool on oneTBB: one task_arena plus a global_control, created lazily, torn down
// before fork() (pthread_atfork prepare handler) and re-created lazily afterwards.
#include "pool.hpp"

#include <sched.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

namespace vgn::pool {
namespace {

struct PoolState {
    std::mutex mutex;
    std::uint64_t size = 0;   // 0: not configured and not started
    bool started = false;     // an arena exists (or existed before a fork tore it down)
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
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(cpus));
        if (set == nullptr) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<std::size_t>(cpus));
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return count > 0 ? static_cast<std::uint64_t>(count) : 1;
        }
        CPU_FREE(set);
        if (errno != EINVAL) break;
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? hw : 1;
}

// Tears the arena down and waits for TBB's worker threads to exit. Caller holds the mutex.
void shut_down_locked(PoolState& s) {
    if (!s.arena) return;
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
    s.mutex.lock();
    shut_down_locked(s);  // the size is kept; the pool re-creates itself on next use
}
void atfork_parent() { state().mutex.unlock(); }
void atfork_child() { state().mutex.unlock(); }

// Returns the arena, creating it (and the pool's size) when needed. Caller holds the mutex.
tbb::task_arena* ensure_started_locked(PoolState& s) {
    if (s.size == 0) s.size = default_size();
    if (!s.atfork_registered) {
        if (pthread_atfork(&atfork_prepare, &atfork_parent, &atfork_child) == 0) {
            s.atfork_registered = true;
        }
    }
    s.started = true;
    if (!s.arena) {
        s.handle.emplace(tbb::attach{});
        s.control = std::make_unique<tbb::global_control>(
            tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(s.size));
        s.arena = std::make_unique<tbb::task_arena>(static_cast<int>(s.size));
        s.arena->initialize();
    }
    return s.arena.get();
}

Error error_from_exception(std::exception_ptr exception) {
    try {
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

// State of one polled loop that the enqueued worker tasks share. A task may start after the
// loop has ended (the pool is busy with other callers); it then finds `closed` set and
// leaves without touching the body, which lives on the caller's stack.
struct PolledShared {
    std::mutex mutex;
    std::condition_variable finished;
    bool closed = false;
    std::uint64_t active = 0;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> next{0};
    std::uint64_t count = 0;
    std::uint64_t next_slot = 1;
    const std::function<Status(std::uint64_t, std::uint64_t, LoopControl&)>* body = nullptr;
    std::optional<Error> body_error;
};

struct PolledLoop {
    std::shared_ptr<PolledShared> shared;
    PollClock clock{nullptr};
    std::optional<Error> poll_error;

    // Calling thread only.
    bool poll_if_due() {
        if (poll_error) return true;
        Status status = clock.poll();
        if (status) return false;
        poll_error = std::move(status.error());
        shared->stop.store(true, std::memory_order_relaxed);
        return true;
    }
};

bool LoopControl::stopped() {
    if (loop_.shared->stop.load(std::memory_order_relaxed)) return true;
    return on_calling_thread_ && loop_.poll_if_due();
}

namespace {

void record_body_error(PolledShared& shared, Error error) {
    std::lock_guard<std::mutex> guard(shared.mutex);
    if (!shared.body_error) shared.body_error = std::move(error);
    shared.stop.store(true, std::memory_order_relaxed);
}

// Takes indices until none is left or the loop is stopped.
void run_slot(PolledLoop& loop, std::uint64_t slot, bool on_calling_thread) {
    PolledShared& shared = *loop.shared;
    LoopControl control(loop, on_calling_thread);
    while (!control.stopped()) {
        const std::uint64_t index = shared.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= shared.count) return;
        try {
            Status status = (*shared.body)(index, slot, control);
            if (!status) {
                record_body_error(shared, std::move(status.error()));
                return;
            }
        } catch (...) {
            record_body_error(shared, error_from_exception(std::current_exception()));
            return;
        }
    }
}

}  // namespace

Status parallel_for_polled(std::uint64_t count,
                           const std::function<Status(std::uint64_t, std::uint64_t, LoopControl&)>& body,
                           const std::function<Status()>& poll) {
    if (count == 0) return {};
    PolledLoop loop;
    loop.clock = PollClock(&poll, true);
    try {
        loop.shared = std::make_shared<PolledShared>();
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
    loop.shared->count = count;
    loop.shared->body = &body;

    std::uint64_t helpers = 0;
    {
        PoolState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        try {
            tbb::task_arena* arena = ensure_started_locked(s);
            helpers = std::min<std::uint64_t>(s.size - 1, count - 1);
            for (std::uint64_t h = 0; h < helpers; ++h) {
                arena->enqueue([shared = loop.shared] {
                    std::uint64_t slot = 0;
                    {
                        std::lock_guard<std::mutex> guard(shared->mutex);
                        if (shared->closed) return;
                        ++shared->active;
                        slot = shared->next_slot++;
                    }
                    PolledLoop worker_loop;
                    worker_loop.shared = shared;
                    run_slot(worker_loop, slot, false);
                    std::lock_guard<std::mutex> guard(shared->mutex);
                    --shared->active;
                    shared->finished.notify_all();
                });
            }
        } catch (...) {
            // Whatever could not be handed to the pool is done by the calling thread.
        }
    }

    run_slot(loop, 0, true);

    PolledShared& shared = *loop.shared;
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.closed = true;
    while (shared.active > 0) {
        shared.finished.wait_for(lock, std::chrono::milliseconds(50));
        if (shared.active == 0) break;
        lock.unlock();
        (void)loop.poll_if_due();
        lock.lock();
    }
    if (loop.poll_error) return fail(std::move(*loop.poll_error));
    if (shared.body_error) return fail(std::move(*shared.body_error));
    return {};
}

Status parallel_for(std::uint64_t count, const std::function<Status(std::uint64_t)>& body) {
    const std::function<Status(std::uint64_t, std::uint64_t, LoopControl&)> each =
        [&](std::uint64_t index, std::uint64_t, LoopControl&) { return body(index); };
    return parallel_for_polled(count, each, {});
}

}  // namespace vgn::pool
