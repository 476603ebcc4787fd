// Upper bounds on what one allocation can hope to get.
#include "native_memory.hpp"

#include <sys/resource.h>
#include <sys/sysinfo.h>

namespace vgn {

Status ensure_allocatable(std::uint64_t bytes) {
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        std::uint64_t total = 0;
        // totalram and totalswap count units of mem_unit bytes, so the sum is multiplied to get
        // bytes: 1000 units of 4096 make 4096000.
        const bool overflowed = __builtin_mul_overflow(static_cast<std::uint64_t>(info.totalram) + info.totalswap,
                                                       static_cast<std::uint64_t>(info.mem_unit), &total);
        // An overflowed product means more memory than 64 bits can count, so this check is
        // skipped.
        if (!overflowed && bytes > total) return fail(ErrorKind::MemoryError, {});
    }
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && bytes > limit.rlim_cur) {
        return fail(ErrorKind::MemoryError, {});
    }
    return {};
}

}  // namespace vgn
