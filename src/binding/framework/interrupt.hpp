// Interrupt handling: pending signals (Ctrl-C) polled during long calls.
#pragma once

#include <functional>

#include "binding/framework/errors.hpp"
#include "core/types/error.hpp"

namespace vgn::py {

// Notes which thread is the interpreter's main thread; called once, at import.
Status remember_main_thread();

// Clears the pending Python error, except that a KeyboardInterrupt (a handler that ran
// inside a call whose error is not reported) is noted again as a pending interrupt, so
// that the signal still reaches the program.
void clear_error_keeping_interrupt() noexcept;

// Polls for pending signals: a PythonError once a handler has raised.
Status check_signals();

// The poll hook of a long call: check_signals, to be run while an InterruptWatch lives.
inline const std::function<Status()> kCheckSignals = check_signals;

// Makes Ctrl-C reach check_signals during one long call. PyPy runs Python signal
// handlers only between bytecodes, never from PyErr_CheckSignals, so while the watch
// lives (and SIGINT still has Python's default handler) a C handler records the
// signal and check_signals raises KeyboardInterrupt for it. A signal recorded but not
// raised by the end of the call is handed back to the interpreter's own handler, which
// raises it after the call. Python delivers signals to the main thread only, so on any
// other thread, on CPython, and inside a watch that already lives, it does nothing.
// While it lives and the program has Python handlers of its own (the command's SIGTERM,
// a SIGINT handler), each poll on PyPy also runs a few bytecodes, so that they run.
class InterruptWatch {
public:
    InterruptWatch() noexcept;
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    bool installed_ = false;
    bool stepping_ = false;  // whether this watch set step_bytecodes, and what it was before
    bool stepped_before_ = false;
};

// Lets other Python threads run while the core works on values alone. poll() takes the
// lock back for a moment to run the signal handlers and then, when they raised nothing,
// `locked` (may be empty: Python work such as a progress callback, run with the lock
// held); an exception either raises is kept out of the thread state while the lock is
// released, and put back when the lock is taken for good, so the caller reports it as the
// error of the call. The receiver of the call stays held (box.hpp) throughout, so no other
// thread reaches its value meanwhile; only values, no Python object, are touched without
// the lock.
class WithoutInterpreterLock {
public:
    WithoutInterpreterLock() noexcept : state_(PyEval_SaveThread()) {}
    ~WithoutInterpreterLock();
    WithoutInterpreterLock(const WithoutInterpreterLock&) = delete;
    WithoutInterpreterLock& operator=(const WithoutInterpreterLock&) = delete;

    Status poll();
    Status poll(const std::function<Status()>& locked);

private:
    PyThreadState* state_;
    PendingError pending_;
};

}  // namespace vgn::py
