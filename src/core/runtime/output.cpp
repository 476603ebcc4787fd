#include "core/runtime/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vgn {

void write_progress_line(std::string_view text) {
    std::string line;
    try {
        line.reserve(text.size() + 1);
        line.append(text);
        line.push_back('\n');
    } catch (...) {
        return;  // no memory for the line: the line is lost, like any failed write
    }
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(1, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (written == 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace vgn
