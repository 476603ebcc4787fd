// Worker pool on oneTBB: one task_arena plus a global_control, created lazily, torn down
// before fork() (pthread_atfork prepare handler) and re-created lazily afterwards.
//
// oneTBB starts a worker with pthread_create in rml::internal::thread_monitor::launch and
// throws std::runtime_error ("pthread_create has failed: ...") when that fails. Most
// workers are started by other workers (private_worker::run, which is noexcept, wakes the
// next ones), so there the throw ends the process in std::terminate; only the first one
// or two are started on the thread whose enqueue raises the demand, where the throw
// reaches the caller but leaves the arena unusable (market::adjust_demand never finishes
// its epoch, so the next demand change waits forever). Hence the pool makes sure every
// worker can start before oneTBB starts it: it sizes itself within the process's limits,
// probes that many threads, and has oneTBB start them all at once, right then; a throw
// that still comes is turned into an error and the arena is never touched again.
//
// A call's own thread count (CallThreads) is held by handing each of its loops fewer
// tasks, not by an arena of its own: one loop enqueues at most count - 1 worker tasks,
// each runs on one thread, and the calling thread works too. Another arena per call
// would change oneTBB's demand for workers at every call, the very step that must not
// fail once the pool runs; this way the pool's threads, started once within the limits,
// are all any call ever uses, before and after a fork alike.
#include "core/runtime/pool.hpp"

#include <sched.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

#include "core/runtime/memory.hpp"
#include "core/runtime/thread_limits.hpp"

namespace vgn::pool {
namespace {

struct PoolState {
    std::mutex mutex;
    std::uint64_t requested = 0;  // the configured size; 0: not configured
    std::uint64_t size = 0;       // threads of the running pool, the calling thread included; 0: not running
    bool started = false;         // the pool has run in this process (configure is refused from then on)
    bool failed = false;          // oneTBB failed to start threads: the calling thread works alone from then on
    std::unique_ptr<tbb::global_control> control;
    std::unique_ptr<tbb::task_arena> arena;
    std::unique_ptr<tbb::task_scheduler_handle> handle;
    bool atfork_registered = false;
    bool workers_left = false;  // the last shut-down found oneTBB's workers still running
};

PoolState& state() {
    static PoolState* s = new PoolState();  // never destroyed: usable until process exit
    return *s;
}

// The bound of this thread's CallThreads (0: none) and the most threads one of its loops ran
// on. Initial-exec: this module is loaded after the process started, and a thread-local of
// the default model is allocated on a thread's first use, which under an exhausted address
// space aborts the process (see make_exception_state below); these sit in the static block
// every thread gets when it starts, so reading them never allocates.
#define VGN_STATIC_TLS __attribute__((tls_model("initial-exec")))
thread_local std::uint64_t call_bound VGN_STATIC_TLS = 0;
thread_local std::uint64_t loop_threads_seen VGN_STATIC_TLS = 0;
#undef VGN_STATIC_TLS

// The threads a loop on this thread may use, of the `size` of the running pool.
std::uint64_t bounded(std::uint64_t size) noexcept {
    return call_bound == 0 ? size : std::min(size, call_bound);
}

std::uint64_t affinity_cpus() {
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

std::size_t worker_stack_bytes() {
    return tbb::global_control::active_value(tbb::global_control::thread_stack_size);
}

// oneTBB's market starts at most max(4 * its default concurrency, 256) workers.
std::uint64_t tbb_worker_limit() {
    const int concurrency = std::max(tbb::info::default_concurrency(), 1);
    return std::max<std::uint64_t>(4 * static_cast<std::uint64_t>(concurrency), 256);
}

void note_pending_workers(const PoolState& s) {
    const std::uint64_t workers = s.requested > 1 ? s.requested - 1 : 0;
    set_pending_thread_bytes(workers * address_space_per_thread(worker_stack_bytes()));
}

// Tears the arena down and waits for TBB's worker threads to exit. Caller holds the mutex.
void shut_down_locked(PoolState& s) {
    if (s.failed) return;  // the abandoned arena must not be touched; the pool stays single-threaded
    s.size = 0;
    s.workers_left = false;
    if (!s.arena) return;
    s.arena->terminate();
    s.arena.reset();
    s.control.reset();
    if (s.handle) {
        s.workers_left = !tbb::finalize(*s.handle, std::nothrow);
        s.handle.reset();
    }
    note_pending_workers(s);
}

// After oneTBB threw while starting threads: its objects are left alone for good (see the
// top of this file) and the calling thread does all the work from now on.
void abandon_locked(PoolState& s) {
    s.failed = true;
    s.size = 1;
    (void)s.arena.release();
    (void)s.control.release();
    (void)s.handle.release();
    set_pending_thread_bytes(0);
}

void atfork_prepare() {
    PoolState& s = state();
    s.mutex.lock();
    shut_down_locked(s);  // the size is kept; the pool re-creates itself on next use
}
void atfork_parent() { state().mutex.unlock(); }
// A fork while another thread's loop kept oneTBB's workers running leaves the child a copy
// of oneTBB's state that counts workers the child does not have: a new arena there could
// wait for them forever. Such a child works on its calling thread alone.
void atfork_child() {
    PoolState& s = state();
    if (s.workers_left) abandon_locked(s);
    s.mutex.unlock();
}

// libstdc++ comes into the process with this module, after the process started, so its
// thread-local block (the exception globals among others) is made in each thread on first
// use. Under an exhausted address space that first use is the first std::bad_alloc, and
// the dynamic loader then aborts the process ("cannot allocate memory for thread-local
// data") instead of letting it throw. Touching the block while memory is there makes it.
void make_exception_state() noexcept { static_cast<void>(std::uncaught_exceptions()); }

// What the start tasks share with the thread that starts the pool.
struct StartGate {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t arrived = 0;
    bool open = false;
};

// Has oneTBB start `workers` threads now: each start task waits at the gate until all have
// arrived (or two seconds have passed), so no two run on one thread. Each maps its malloc
// arena and makes its exception state here, while the address space was counted for it.
// Returns how many arrived.
std::uint64_t start_workers(tbb::task_arena& arena, std::uint64_t workers) {
    auto gate = std::make_shared<StartGate>();
    struct OpenOnExit {
        StartGate& gate;
        ~OpenOnExit() {
            {
                std::lock_guard<std::mutex> lock(gate.mutex);
                gate.open = true;
            }
            gate.changed.notify_all();
        }
    } open_on_exit{*gate};
    for (std::uint64_t w = 0; w < workers; ++w) {
        arena.enqueue([gate] {
            make_exception_state();
            void* block = std::malloc(64);
            __asm__ volatile("" : : "r"(block) : "memory");  // keeps the allocation
            std::free(block);
            std::unique_lock<std::mutex> lock(gate->mutex);
            ++gate->arrived;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->open; });
        });
    }
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->changed.wait_for(lock, std::chrono::seconds(2), [&] { return gate->arrived == workers; });
    return gate->arrived;
}

// Returns the arena (null when the pool is the calling thread alone), starting the pool when
// needed. Caller holds the mutex.
Result<tbb::task_arena*> ensure_started_locked(PoolState& s) {
    if (s.size != 0) return s.arena.get();
    if (s.requested == 0) s.requested = affinity_cpus();
    if (!s.atfork_registered) {
        if (pthread_atfork(&atfork_prepare, &atfork_parent, &atfork_child) == 0) {
            s.atfork_registered = true;
        }
    }
    s.started = true;
    s.size = 1;
    const std::size_t stack = worker_stack_bytes();
    std::uint64_t workers = std::min(s.requested - 1, tbb_worker_limit());
    try {
        workers = std::min(workers, startable_threads(stack) / 2);
        workers = probe_startable_threads(workers, stack);
    } catch (const std::exception&) {
        workers = 0;  // no memory even to read the limits: the calling thread works alone
    }
    set_pending_thread_bytes(0);
    if (workers == 0) return nullptr;
    try {
        s.handle = std::make_unique<tbb::task_scheduler_handle>(tbb::attach{});
        s.control = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                          static_cast<std::size_t>(workers + 1));
        s.arena = std::make_unique<tbb::task_arena>(static_cast<int>(workers + 1));
        s.arena->initialize();
        s.size = 1 + start_workers(*s.arena, workers);
        return s.arena.get();
    } catch (const std::bad_alloc&) {
        abandon_locked(s);
        return fail(ErrorKind::MemoryError, "out of memory while starting the worker threads");
    } catch (const std::exception& e) {
        abandon_locked(s);
        return fail(ErrorKind::RuntimeError, std::string("The worker pool could not start its threads (") + e.what() +
                                                 "); it goes on with the calling thread alone");
    } catch (...) {
        abandon_locked(s);
        return fail(ErrorKind::RuntimeError,
                    "The worker pool could not start its threads; it goes on with the calling thread alone");
    }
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
    if (s.started || s.requested != 0) {
        return fail(ErrorKind::RuntimeError, "The worker pool is already configured");
    }
    if (num_threads > kMaxThreads) {
        return fail(ErrorKind::RuntimeError,
                    "Cannot start " + std::to_string(num_threads) + " worker threads");
    }
    s.requested = num_threads == 0 ? affinity_cpus() : num_threads;
    note_pending_workers(s);
    return {};
}

Result<std::uint64_t> thread_count() {
    PoolState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto arena = ensure_started_locked(s);
    if (!arena) return fail(std::move(arena.error()));
    return bounded(s.size);
}

CallThreads::CallThreads(std::uint64_t max_threads) noexcept : replaced_(call_bound) { call_bound = max_threads; }

CallThreads::~CallThreads() { call_bound = replaced_; }

std::uint64_t take_loop_threads() noexcept {
    const std::uint64_t seen = loop_threads_seen;
    loop_threads_seen = 0;
    return seen;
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
    // The threads that ran a body, one entry per slot (a worker may run two of the loop's
    // tasks, one after the other); room for every slot is made before the tasks go out.
    std::vector<std::thread::id> ran_on;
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
    bool noted = false;
    while (!control.stopped()) {
        const std::uint64_t index = shared.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= shared.count) return;
        if (!noted) {
            noted = true;
            std::lock_guard<std::mutex> guard(shared.mutex);
            if (shared.ran_on.size() < shared.ran_on.capacity()) shared.ran_on.push_back(std::this_thread::get_id());
        }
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
                           const std::function<Status()>& poll, std::uint64_t max_slots) {
    if (count == 0) return {};
    make_exception_state();  // the calling thread works in the loop too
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
    std::optional<Error> pool_error;
    {
        PoolState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto arena = ensure_started_locked(s);
        if (!arena) return fail(std::move(arena.error()));
        const std::uint64_t wanted =
            *arena == nullptr
                ? 0
                : std::min<std::uint64_t>({bounded(s.size) - 1, count - 1, std::max<std::uint64_t>(max_slots, 1) - 1});
        try {
            loop.shared->ran_on.reserve(wanted + 1);
        } catch (const std::bad_alloc&) {
            return fail(ErrorKind::MemoryError, "");
        }
        try {
            for (; helpers < wanted; ++helpers) {
                (*arena)->enqueue([shared = loop.shared] {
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
        } catch (const std::bad_alloc&) {
            // No room for another task: the threads already asked for and the calling thread do the work.
        } catch (const std::exception& e) {
            // With every worker running, an enqueue starts no thread; if oneTBB still throws,
            // its state is not to be trusted: the loop ends with the threads it has, then fails.
            abandon_locked(s);
            pool_error = Error{ErrorKind::RuntimeError, std::string("The worker pool failed (") + e.what() +
                                                            "); it goes on with the calling thread alone"};
        } catch (...) {
            abandon_locked(s);
            pool_error = Error{ErrorKind::RuntimeError, "The worker pool failed; it goes on with the calling thread alone"};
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
    std::sort(shared.ran_on.begin(), shared.ran_on.end());
    const auto distinct = static_cast<std::uint64_t>(
        std::unique(shared.ran_on.begin(), shared.ran_on.end()) - shared.ran_on.begin());
    loop_threads_seen = std::max(loop_threads_seen, distinct);
    if (loop.poll_error) return fail(std::move(*loop.poll_error));
    if (shared.body_error) return fail(std::move(*shared.body_error));
    if (pool_error) return fail(std::move(*pool_error));
    return {};
}

Status parallel_for(std::uint64_t count, const std::function<Status(std::uint64_t)>& body) {
    const std::function<Status(std::uint64_t, std::uint64_t, LoopControl&)> each =
        [&](std::uint64_t index, std::uint64_t, LoopControl&) { return body(index); };
    return parallel_for_polled(count, each, {});
}

std::uint64_t default_size() { return affinity_cpus(); }

}  // namespace vgn::pool
