// Upper bounds on what one allocation can hope to get.
#include "core/runtime/memory.hpp"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>

namespace vgn {

namespace {

// Small requests are left to the allocator: checking them would cost more than they do.
constexpr std::uint64_t kCheckedSize = std::uint64_t{1} << 20;

// Room kept free under an address-space limit for the interpreter and thread-local data.
constexpr std::uint64_t kAddressSpaceReserve = std::uint64_t{256} << 20;

// Relaxed loads and stores are enough: the value is a lone estimate, and no other data is
// published through it.
std::atomic<std::uint64_t> pending_thread_bytes{0};

// Bytes of address space the process maps now; 0 when it cannot be read.
std::uint64_t mapped_bytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return 0;
    unsigned long long pages = 0;
    // The first field of statm is the total mapped size in pages, hence the scaling by the page
    // size below.
    const int read = std::fscanf(file, "%llu", &pages);
    std::fclose(file);
    if (read != 1) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

std::uint64_t address_space_room() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    const std::uint64_t allowed = limit.rlim_cur;
    const std::uint64_t needed = mapped_bytes() + kAddressSpaceReserve;
    // Tested before subtracting because the unsigned difference would wrap. With a 1024 MiB limit,
    // 600 MiB mapped leaves 1024 - 856 = 168 MiB; 800 MiB mapped needs 1056 and leaves 0.
    return needed >= allowed ? 0 : allowed - needed;
}

std::uint64_t memory_available() {
    std::uint64_t available = std::numeric_limits<std::uint64_t>::max();
    struct sysinfo info {};
    if (sysinfo(&info) == 0) available = static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
    if (std::FILE* file = std::fopen("/proc/meminfo", "r")) {
        char line[128];
        unsigned long long kib = 0;
        while (std::fgets(line, sizeof line, file) != nullptr) {
            // The result is 1 only when the label matches and a number follows, so other lines are
            // passed over and the RAM fallback stays if none fits.
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
                available = static_cast<std::uint64_t>(kib) * 1024;
                break;
            }
        }
        std::fclose(file);
    }
    return std::min(available, address_space_room());
}

void set_pending_thread_bytes(std::uint64_t bytes) { pending_thread_bytes.store(bytes, std::memory_order_relaxed); }

Status ensure_allocatable(std::uint64_t bytes) {
    if (bytes < kCheckedSize) return {};
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        std::uint64_t total = 0;
        // A total too large for 64 bits exceeds any possible request, so on overflow this test is
        // skipped.
        const bool overflowed = __builtin_mul_overflow(static_cast<std::uint64_t>(info.totalram) + info.totalswap,
                                                       static_cast<std::uint64_t>(info.mem_unit), &total);
        if (!overflowed && bytes > total) return fail(ErrorKind::MemoryError, {});
    }
    const std::uint64_t room = address_space_room();
    if (room == std::numeric_limits<std::uint64_t>::max()) return {};
    // The cap also keeps the subtraction below from wrapping. With 600 MiB of room, 800 MiB
    // pending counts as 300 and requests above 300 MiB fail; 100 MiB pending leaves 500.
    const std::uint64_t threads = std::min(pending_thread_bytes.load(std::memory_order_relaxed), room / 2);
    if (bytes > room - threads) return fail(ErrorKind::MemoryError, {});
    return {};
}

}  // namespace vgn
