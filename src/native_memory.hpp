// Refusing allocations that cannot fit in this machine's memory before they are attempted.
#pragma once

#include <cstdint>

#include "native_error.hpp"

namespace vgn {

// MemoryError when `bytes` exceeds the physical memory plus swap of the machine, or
// the address-space limit of the process, so that a huge request fails at once
// instead of the process being killed while the pages are touched.
Status ensure_allocatable(std::uint64_t bytes);

}  // namespace vgn
