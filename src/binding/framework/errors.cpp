// The one mapping from error kinds to exception types, and the pending exception.
#include "binding/framework/errors.hpp"

#include <cstddef>

#include "binding/framework/interrupt.hpp"

namespace vgn::py {

namespace {

// Per error kind, the module's own exception class when one is registered.
constexpr std::size_t kKinds = static_cast<std::size_t>(ErrorKind::PythonError) + 1;
// Indexed by the numeric value of the kind, so PythonError has to stay the last enumerator. Null
// means that the built-in type applies.
PyObject* registered_types[kKinds] = {};

PyObject* exception_type(ErrorKind kind) {
    if (PyObject* registered = registered_exception(kind); registered != nullptr) return registered;
    switch (kind) {
        case ErrorKind::TypeError: return PyExc_TypeError;
        case ErrorKind::ValueError: return PyExc_ValueError;
        case ErrorKind::IndexError: return PyExc_IndexError;
        case ErrorKind::OverflowError: return PyExc_OverflowError;
        case ErrorKind::RuntimeError: return PyExc_RuntimeError;
        case ErrorKind::MemoryError: return PyExc_MemoryError;
        case ErrorKind::SystemError: return PyExc_SystemError;
        case ErrorKind::PatternLimit: return PyExc_RuntimeError;
        // raise_error returns before asking for this kind, since its exception is already in the
        // interpreter.
        case ErrorKind::PythonError: return nullptr;
    }
    // Reached only by a value that matches no case above; the switch has no default label, so a
    // compiler can warn about a kind left out.
    return PyExc_SystemError;
}

}  // namespace

PyObject* registered_exception(ErrorKind kind) { return registered_types[static_cast<std::size_t>(kind)]; }

// The first type registered for a kind stays in the slot. A later call with another type still
// adds that one to its module, but raise_error goes on using the first.
Status register_exception(PyObject* module, const char* name, ErrorKind kind, PyObject* type) {
    PyObject*& slot = registered_types[static_cast<std::size_t>(kind)];
    if (slot == nullptr) {
        Py_INCREF(type);  // ours, process-wide
        slot = type;
    }
    Py_INCREF(type);  // the module's reference
    if (PyModule_AddObject(module, name, type) != 0) {
        // PyModule_AddObject takes over the reference only when it succeeds, so a failure has to
        // give it back here. The slot keeps its own reference either way.
        Py_DECREF(type);
        return fail(python_error());
    }
    return {};
}

void raise_error(const Error& error) noexcept {
    if (error.kind == ErrorKind::PythonError) {
        // guarded returns null after this call, and the interpreter requires an exception to go
        // with a null result, so one is set if none is pending.
        if (PyErr_Occurred() == nullptr) {
            PyErr_SetString(PyExc_SystemError, "error return without exception set");
        }
        return;
    }
    // A MemoryError that carries a message takes the general path below, which keeps its text.
    if (error.kind == ErrorKind::MemoryError && error.message.empty()) {
        PyErr_NoMemory();
        return;
    }
    PyErr_SetString(exception_type(error.kind), error.message.c_str());
}

PendingError take_pending_error() noexcept {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // Fetching clears the interpreter's error state and hands over the three references. With
    // nothing pending all three are null, which ~WithoutInterpreterLock detects by the empty type.
    PyErr_Fetch(&type, &value, &traceback);
    // Normalizing may replace the pointers, so it has to come before the handles take ownership of
    // them.
    PyErr_NormalizeException(&type, &value, &traceback);
    return PendingError{Ref::steal(type), Ref::steal(value), Ref::steal(traceback)};
}

std::string exception_text(PyObject* value) {
    if (value == nullptr) return {};
    // This can run a __str__ written in Python, so it may raise; that second error is dropped and
    // the caller gets an empty text.
    Ref text = Ref::steal(PyObject_Str(value));
    if (!text) {
        clear_error_keeping_interrupt();
        return {};
    }
    Py_ssize_t length = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.get(), &length);
    if (data == nullptr) {
        clear_error_keeping_interrupt();
        return {};
    }
    return std::string(data, static_cast<std::size_t>(length));
}

std::string type_name(PyObject* object) {
    Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__name__"));
    if (!name) {
        clear_error_keeping_interrupt();
        return "object";
    }
    // A metaclass can make __name__ something other than a str, hence the check before reading it
    // as text.
    const char* text = PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
    if (text == nullptr) {
        clear_error_keeping_interrupt();
        return "object";
    }
    // The returned string is a copy, made before the handle that keeps the characters alive is
    // released.
    return text;
}

// An int given to Text yields "'int' object cannot be converted to 'str'". The error is only built
// here; nothing is raised until raise_error sees it.
Error wrong_type(PyObject* object, const char* expected) {
    // Appended piece by piece: GCC 12 warns (falsely) about overlap for the chained '+'.
    std::string message = "'";
    message += type_name(object);
    message += "' object cannot be converted to '";
    message += expected;
    message += "'";
    return Error{ErrorKind::TypeError, std::move(message)};
}

}  // namespace vgn::py
