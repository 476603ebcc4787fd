// Refusing allocations that cannot fit in this machine's memory before they are attempted.
#pragma once

#include <cstdint>

#include "error.hpp"

namespace vgn {

// MemoryError when `bytes` (a request of a megabyte or more) exceeds the physical
// memory plus swap of the machine, or what is left under the process's address-space
// limit less a reserve, so that a huge request fails at once instead of the process
// being killed while the pages are touched or a thread failing to start.
Status ensure_allocatable(std::uint64_t bytes);

}  // namespace vgn
