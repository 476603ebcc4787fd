// Ordering of output: the module writes progress lines straight to file descriptor 1.
#pragma once

namespace vgn::py {

// Flushes the interpreter's sys.stdout so that lines the module writes to file
// descriptor 1 come after what Python code printed before the call.
void flush_python_stdout() noexcept;

}  // namespace vgn::py
