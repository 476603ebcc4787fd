// Signal polling, and the SIGINT handler that PyPy needs during a long call.
#include "binding/framework/interrupt.hpp"

#include <pthread.h>

#include <csignal>

#include "binding/framework/errors.hpp"

namespace vgn::py {

namespace {

volatile std::sig_atomic_t interrupt_seen = 0;
struct sigaction previous_interrupt_action {};
// Set while a watch has its handler installed (only ever on the main thread, under the
// interpreter lock): a watch made meanwhile, by a callback that mines again, leaves it be.
bool watching = false;

extern "C" void record_interrupt(int) { interrupt_seen = 1; }

PyObject* signal_module = nullptr;      // read at import, kept for the process
PyObject* default_int_handler = nullptr;
// PyPy runs Python signal handlers only between bytecodes, never from PyErr_CheckSignals:
// a call of this Python function (lambda: None) runs a few, so that a handler of the
// program's own (the command's SIGTERM and SIGHUP, a SIGINT handler) runs at a poll of a
// long call rather than once the call has ended.
[[maybe_unused]] PyObject* bytecode_step = nullptr;
// Set by a watch on the main thread while the program has a Python handler that only
// bytecodes run: the watch's own C handler stands in for Python's default SIGINT one.
bool step_bytecodes = false;

// Whether a signal other than a default SIGINT has a handler of the program's (Python
// installs a C trampoline for each Python handler; SIG_DFL and SIG_IGN run no Python).
[[maybe_unused]] bool program_handles_signals(bool sigint_watched) {
    for (int signum : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGWINCH, SIGCHLD, SIGPIPE}) {
        if (signum == SIGINT && sigint_watched) continue;
        struct sigaction current {};
        if (sigaction(signum, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)) {
            return true;
        }
    }
    return false;
}

// True when SIGINT is handled by Python's default handler (raise KeyboardInterrupt),
// so that raising it here is exactly what that handler would do. PyPy may run a pending
// signal's handler inside the call to getsignal: its KeyboardInterrupt is a signal that
// came before the watch, noted in `interrupted` and asked again, never dropped.
[[maybe_unused]] bool interrupt_has_default_handler(bool& interrupted) {
    if (signal_module == nullptr || default_int_handler == nullptr) return false;
    Ref current = Ref::steal(PyObject_CallMethod(signal_module, "getsignal", "i", SIGINT));
    if (!current && PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
        PyErr_Clear();
        interrupted = true;
        current = Ref::steal(PyObject_CallMethod(signal_module, "getsignal", "i", SIGINT));
    }
    if (!current) {
        clear_error_keeping_interrupt();
        return false;
    }
    return current.get() == default_int_handler;
}

// The interpreter's main thread, the one Python delivers signals to: read at import, and
// after fork() the thread that forked, the child's only one. Python's thread idents are
// pthread_self() values on both hosts.
pthread_t main_thread{};

extern "C" void adopt_forking_thread() { main_thread = pthread_self(); }

[[maybe_unused]] bool on_main_thread() { return pthread_equal(main_thread, pthread_self()) != 0; }

}  // namespace

InterruptWatch::InterruptWatch() noexcept {
#ifdef PYPY_VERSION
    if (watching || !on_main_thread()) return;
    bool interrupted = false;
    const bool default_handler = interrupt_has_default_handler(interrupted);
    if (default_handler) {
        struct sigaction action {};
        action.sa_handler = record_interrupt;
        sigemptyset(&action.sa_mask);
        interrupt_seen = interrupted ? 1 : 0;
        installed_ = sigaction(SIGINT, &action, &previous_interrupt_action) == 0;
        watching = installed_;
    }
    // Not watched: the interpreter raises it after the call.
    if (interrupted && !installed_) PyErr_SetInterrupt();
    stepping_ = true;
    stepped_before_ = step_bytecodes;
    step_bytecodes = program_handles_signals(installed_);
#endif
}

InterruptWatch::~InterruptWatch() {
    if (stepping_) step_bytecodes = stepped_before_;
    if (!installed_) return;
    sigaction(SIGINT, &previous_interrupt_action, nullptr);
    watching = false;
    // A signal that came after the last poll goes to the interpreter's handler as if it
    // came now; one that comes from here on reaches that handler directly.
    if (interrupt_seen != 0) {
        interrupt_seen = 0;
        std::raise(SIGINT);
    }
}

Status remember_main_thread() {
    Ref threading = Ref::steal(PyImport_ImportModule("threading"));
    if (!threading) return fail(python_error());
    auto main = checked(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
    if (!main) return fail(std::move(main.error()));
    auto ident = checked(PyObject_GetAttrString(main->get(), "ident"));
    if (!ident) return fail(std::move(ident.error()));
    const unsigned long value = PyLong_AsUnsignedLong(ident->get());
    if (value == static_cast<unsigned long>(-1) && PyErr_Occurred() != nullptr) return fail(python_error());
    main_thread = static_cast<pthread_t>(value);
    if (signal_module == nullptr) {
        Ref module = Ref::steal(PyImport_ImportModule("signal"));
        if (!module) return fail(python_error());
        auto handler = checked(PyObject_GetAttrString(module.get(), "default_int_handler"));
        if (!handler) return fail(std::move(handler.error()));
        default_int_handler = handler->release();
        signal_module = module.release();
    }
#ifdef PYPY_VERSION
    if (bytecode_step == nullptr) {
        Ref globals = Ref::steal(PyDict_New());
        if (!globals || PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) != 0) {
            return fail(python_error());
        }
        auto step = checked(PyRun_String("lambda: None", Py_eval_input, globals.get(), globals.get()));
        if (!step) return fail(std::move(step.error()));
        bytecode_step = step->release();
    }
#endif
    static const bool registered = pthread_atfork(nullptr, nullptr, adopt_forking_thread) == 0;
    (void)registered;
    return {};
}

void clear_error_keeping_interrupt() noexcept {
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) != 0) {
        PyErr_Clear();
        if (watching) interrupt_seen = 1;
        else PyErr_SetInterrupt();
        return;
    }
    PyErr_Clear();
}

Status check_signals() {
    if (interrupt_seen != 0) {
        interrupt_seen = 0;
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        return fail(python_error());
    }
    if (PyErr_CheckSignals() != 0) return fail(python_error());
#ifdef PYPY_VERSION
    if (step_bytecodes && bytecode_step != nullptr && on_main_thread()) {
        Ref stepped = Ref::steal(PyObject_CallObject(bytecode_step, nullptr));
        if (!stepped) return fail(python_error());
    }
#endif
    return {};
}

WithoutInterpreterLock::~WithoutInterpreterLock() {
    PyEval_RestoreThread(state_);
    if (pending_.type) PyErr_Restore(pending_.type.release(), pending_.value.release(), pending_.traceback.release());
}

Status WithoutInterpreterLock::poll() { return poll(std::function<Status()>{}); }

Status WithoutInterpreterLock::poll(const std::function<Status()>& locked) {
    PyEval_RestoreThread(state_);
    Status status = check_signals();
    if (status && locked) status = locked();
    if (!status && status.error().kind == ErrorKind::PythonError) pending_ = take_pending_error();
    state_ = PyEval_SaveThread();
    return status;
}

}  // namespace vgn::py
