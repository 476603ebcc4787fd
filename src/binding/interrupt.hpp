// Interrupt handling: pending signals (Ctrl-C) polled during long calls.
#pragma once

#include "core/error.hpp"

namespace vgn::py {

// Polls for pending signals: a PythonError once a handler has raised.
Status check_signals();

// Makes Ctrl-C reach check_signals during one long call. PyPy runs Python signal
// handlers only between bytecodes, never from PyErr_CheckSignals, so while the watch
// lives (and SIGINT still has Python's default handler) a C handler records the
// signal and check_signals raises KeyboardInterrupt for it. Elsewhere it does nothing.
class InterruptWatch {
public:
    InterruptWatch() noexcept;
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    bool installed_ = false;
};

}  // namespace vgn::py
