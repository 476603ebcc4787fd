// Progress lines, written straight to file descriptor 1 (not through C stdio or sys.stdout).
#pragma once

#include <string_view>

namespace vgn {

// Writes text followed by "\n" with write(2), one call per line when possible (partial
// writes and EINTR are retried); write errors (EPIPE included) are ignored.
void write_progress_line(std::string_view text);

}  // namespace vgn
