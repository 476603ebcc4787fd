// The one process-wide worker pool (oneTBB), shared by the conversion and the parallel path lengths.
#pragma once

#include <cstdint>
#include <functional>

#include "native_error.hpp"

namespace vgn::pool {

// Largest thread count the pool accepts; a larger request is refused.
inline constexpr std::uint64_t kMaxThreads = 32768;

// Fixes the pool size before first use. 0 means the default: the number of CPUs this
// process may run on (sched_getaffinity). RuntimeError if the pool was already configured
// or already started, or if the count exceeds kMaxThreads; the pool is then unchanged.
Status configure(std::uint64_t num_threads);

// Number of threads of the pool (the calling thread included); starts the pool with the
// default size if it has not been configured or started yet.
std::uint64_t thread_count();

// Runs body(i) for every i in [0, count) on the pool; the caller blocks until all tasks are
// done. After the first failure no further work is handed out; one failure is returned.
// Exceptions thrown by a body are caught (std::bad_alloc gives MemoryError). Must not be
// called from inside a body.
Status parallel_for(std::uint64_t count, const std::function<Status(std::uint64_t)>& body);

}  // namespace vgn::pool
