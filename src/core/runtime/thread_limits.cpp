// Limits on thread creation, read from /proc and the cgroup file systems, and the start probe.
#include "core/runtime/thread_limits.hpp"

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/memory.hpp"

namespace vgn {

namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

std::uint64_t left_of(std::uint64_t limit, std::uint64_t used) { return used >= limit ? 0 : limit - used; }

// The first line of a file; nothing when it cannot be read.
std::optional<std::string> first_line(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) return std::nullopt;
    return line;
}

std::optional<std::uint64_t> number_in(const std::string& path) {
    auto line = first_line(path);
    if (!line) return std::nullopt;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(line->c_str(), &end, 10);
    if (end == line->c_str()) return std::nullopt;
    return value;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) parts.push_back(part);
    return parts;
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Threads of all processes of this real user, which RLIMIT_NPROC counts.
std::uint64_t threads_of_user(uid_t user) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    std::uint64_t total = 0;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        std::string line;
        bool mine = false;
        while (std::getline(status, line)) {
            if (line.rfind("Uid:", 0) == 0) {
                mine = std::strtoul(line.c_str() + 4, nullptr, 10) == user;
                if (!mine) break;
            } else if (line.rfind("Threads:", 0) == 0) {
                if (mine) total += std::strtoull(line.c_str() + 8, nullptr, 10);
                break;
            }
        }
    }
    closedir(proc);
    return total;
}

std::uint64_t left_under_nproc() {
    struct rlimit limit {};
    // The kernel does not hold root to this limit.
    if (getuid() == 0 || getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
    return left_of(limit.rlim_cur, threads_of_user(getuid()));
}

// Undoes the octal escapes (\040 for a space) of /proc/self/mountinfo.
std::string unescaped(const std::string& text) {
    const auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && is_octal(text[i + 1]) && is_octal(text[i + 2]) &&
            is_octal(text[i + 3])) {
            plain.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else {
            plain.push_back(text[i]);
        }
    }
    return plain;
}

struct CgroupMount {
    std::string root;         // the part of the hierarchy the mount shows
    std::string mount_point;  // where it shows it
};

// The mount of the cgroup2 hierarchy (`version2`) or of the v1 hierarchy holding the pids controller.
std::optional<CgroupMount> pids_mount(bool version2) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        const auto fields = split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
        const std::string& type = *(dash + 1);
        const bool fits = version2 ? type == "cgroup2" : type == "cgroup" && contains(split(*(dash + 3), ','), "pids");
        if (fits) return CgroupMount{unescaped(fields[3]), unescaped(fields[4])};
    }
    return std::nullopt;
}

// What pids.max leaves in the directory of the cgroup and in each ancestor up to the mount point.
std::uint64_t left_in_cgroup(const CgroupMount& mount, const std::string& path) {
    std::string relative;
    if (mount.root == "/") {
        relative = path;
    } else if (path.rfind(mount.root, 0) == 0) {
        relative = path.substr(mount.root.size());
    } else {
        return kUnlimited;  // the process's cgroup is not visible through this mount
    }
    std::string directory = mount.mount_point + relative;
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    std::uint64_t left = kUnlimited;
    while (true) {
        auto maximum = first_line(directory + "/pids.max");
        auto current = number_in(directory + "/pids.current");
        if (maximum && *maximum != "max" && current) {
            if (auto limit = number_in(directory + "/pids.max")) left = std::min(left, left_of(*limit, *current));
        }
        if (directory.size() <= mount.mount_point.size()) break;
        const std::size_t slash = directory.rfind('/');
        if (slash == std::string::npos || slash < mount.mount_point.size()) break;
        directory.resize(slash);
    }
    return left;
}

// Lines of /proc/self/cgroup: "0::/path" for cgroup v2, "8:pids:/path" for the v1 pids hierarchy.
std::uint64_t left_under_pids_cgroup() {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    std::uint64_t left = kUnlimited;
    while (std::getline(groups, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        const bool version2 = line.compare(0, first, "0") == 0 && controllers.empty();
        if (!version2 && !contains(split(controllers, ','), "pids")) continue;
        if (auto mount = pids_mount(version2)) left = std::min(left, left_in_cgroup(*mount, path));
    }
    return left;
}

// threads-max and pid_max against the threads that exist (the fourth field of /proc/loadavg is running/total).
std::uint64_t left_in_kernel() {
    auto load = first_line("/proc/loadavg");
    if (!load) return kUnlimited;
    const auto fields = split(*load, ' ');
    if (fields.size() < 4) return kUnlimited;
    const std::size_t slash = fields[3].find('/');
    if (slash == std::string::npos) return kUnlimited;
    const std::uint64_t existing = std::strtoull(fields[3].c_str() + slash + 1, nullptr, 10);
    std::uint64_t left = kUnlimited;
    for (const char* table : {"/proc/sys/kernel/threads-max", "/proc/sys/kernel/pid_max"}) {
        if (auto limit = number_in(table)) left = std::min(left, left_of(*limit, existing));
    }
    return left;
}

std::uint64_t threads_of_this_process() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    std::uint64_t count = 0;
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

// What the probe threads wait on until the calling thread lets them go.
struct ProbeGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

extern "C" void* wait_at_gate(void* argument) {
    auto* gate = static_cast<ProbeGate*>(argument);
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->opened.wait(lock, [&] { return gate->open; });
    return nullptr;
}

}  // namespace

std::uint64_t address_space_per_thread(std::size_t stack_bytes) {
    return stack_bytes + static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + kMallocArenaBytes;
}

std::uint64_t startable_threads(std::size_t stack_bytes) {
    std::uint64_t left = std::min({left_under_nproc(), left_under_pids_cgroup(), left_in_kernel()});
    const std::uint64_t room = address_space_room();
    if (room != kUnlimited) left = std::min(left, room / address_space_per_thread(stack_bytes));
    return left;
}

std::uint64_t probe_startable_threads(std::uint64_t count, std::size_t stack_bytes) {
    if (count == 0) return 0;
    const std::uint64_t before = threads_of_this_process();
    ProbeGate gate;
    std::vector<pthread_t> started;
    try {
        started.reserve(static_cast<std::size_t>(count));  // so that no push_back below can throw
    } catch (const std::exception&) {
        return 0;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return 0;
    if (stack_bytes > 0) (void)pthread_attr_setstacksize(&attributes, stack_bytes);
    for (std::uint64_t i = 0; i < count; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, &attributes, wait_at_gate, &gate) != 0) break;
        started.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
    }
    gate.opened.notify_all();
    for (pthread_t thread : started) pthread_join(thread, nullptr);
    // A joined thread still holds its pid (and its pids-cgroup and user counts) until the
    // kernel has reaped it, which shows as its entry leaving /proc/self/task.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (before != 0 && threads_of_this_process() > before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return started.size();
}

}  // namespace vgn
