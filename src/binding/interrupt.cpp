// Signal polling, and the SIGINT handler that PyPy needs during a long call.
#include "interrupt.hpp"

#include <csignal>

#include "errors.hpp"

namespace vgn::py {

namespace {

volatile std::sig_atomic_t interrupt_seen = 0;
struct sigaction previous_interrupt_action {};

extern "C" void record_interrupt(int) { interrupt_seen = 1; }

// True when SIGINT is handled by Python's default handler (raise KeyboardInterrupt),
// so that raising it here is exactly what that handler would do.
[[maybe_unused]] bool interrupt_has_default_handler() {
    Ref signal_module = Ref::steal(PyImport_ImportModule("signal"));
    if (!signal_module) {
        PyErr_Clear();
        return false;
    }
    Ref current = Ref::steal(PyObject_CallMethod(signal_module.get(), "getsignal", "i", SIGINT));
    Ref default_handler = Ref::steal(PyObject_GetAttrString(signal_module.get(), "default_int_handler"));
    if (!current || !default_handler) {
        PyErr_Clear();
        return false;
    }
    return current.get() == default_handler.get();
}

}  // namespace

InterruptWatch::InterruptWatch() noexcept {
#ifdef PYPY_VERSION
    if (!interrupt_has_default_handler()) return;
    struct sigaction action {};
    action.sa_handler = record_interrupt;
    sigemptyset(&action.sa_mask);
    interrupt_seen = 0;
    installed_ = sigaction(SIGINT, &action, &previous_interrupt_action) == 0;
#endif
}

InterruptWatch::~InterruptWatch() {
    if (installed_) {
        sigaction(SIGINT, &previous_interrupt_action, nullptr);
        interrupt_seen = 0;
    }
}

Status check_signals() {
    if (interrupt_seen != 0) {
        interrupt_seen = 0;
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        return fail(python_error());
    }
    if (PyErr_CheckSignals() != 0) return fail(python_error());
    return {};
}

}  // namespace vgn::py
