// Refusing allocations that cannot fit in this machine's memory before they are attempted.
#pragma once

#include <cstdint>

#include "core/types/error.hpp"

namespace vgn {

// Bytes that may still be mapped under the process's address-space limit, less a reserve
// for the interpreter itself; UINT64_MAX when there is no limit.
std::uint64_t address_space_room();

// Bytes this process may still fill without swapping or passing its address-space limit:
// the kernel's MemAvailable (all of RAM when it cannot be read), less what the limit leaves.
std::uint64_t memory_available();

// Address space the worker pool will map for the threads it has yet to start (their
// stacks and malloc arenas); set by the pool, 0 once its threads run.
void set_pending_thread_bytes(std::uint64_t bytes);

// MemoryError when `bytes` (a request of a megabyte or more) exceeds the physical
// memory plus swap of the machine, or what is left under the process's address-space
// limit less the reserve and the pool's pending threads (at most half of what is left, the
// share the pool may take when it starts), so that a huge request fails at once instead of
// the process being killed while the pages are touched or a thread failing to start.
Status ensure_allocatable(std::uint64_t bytes);

}  // namespace vgn
