// How many more threads this process may start: the limits the kernel enforces, read
// before the worker pool starts, and a probe that starts the threads for a moment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vgn {

// glibc gives each new thread its own malloc arena (up to 8 per CPU), reserving 64 MiB
// of address space for it at the thread's first allocation.
inline constexpr std::uint64_t kMallocArenaBytes = std::uint64_t{64} << 20;

// Address space one more thread maps: its stack, a guard page and its malloc arena.
std::uint64_t address_space_per_thread(std::size_t stack_bytes);

// The least of what is left under RLIMIT_NPROC (for a user other than root), under the
// pids.max of the process's pids cgroup and of each ancestor (cgroup v2 or v1), in the
// kernel's thread and pid tables, and under the address-space limit at
// `address_space_per_thread(stack_bytes)` per thread. UINT64_MAX when nothing limits.
std::uint64_t startable_threads(std::size_t stack_bytes);

// Starts up to `count` threads of `stack_bytes` each, all alive at once, then stops them and
// waits until the kernel has released them: how many could be started just now. This
// also meets limits that cannot be read from here (an ancestor cgroup outside this
// namespace, a user count kept outside this pid namespace, kernel memory).
std::uint64_t probe_startable_threads(std::uint64_t count, std::size_t stack_bytes);

}  // namespace vgn
