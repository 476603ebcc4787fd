// The one mapping from error kinds to exception types, and the pending exception.
#include "binding/framework/errors.hpp"

#include "binding/framework/interrupt.hpp"

namespace vgn::py {

namespace {

// The exception of ErrorKind::PatternLimit, made with the module (a RuntimeError until then).
PyObject* pattern_limit_type = nullptr;

// Returns a borrowed reference. PythonError has no type of its own, since its exception is already
// pending; raise_error deals with that kind before it asks here.
PyObject* exception_type(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::TypeError: return PyExc_TypeError;
        case ErrorKind::ValueError: return PyExc_ValueError;
        case ErrorKind::IndexError: return PyExc_IndexError;
        case ErrorKind::OverflowError: return PyExc_OverflowError;
        case ErrorKind::RuntimeError: return PyExc_RuntimeError;
        case ErrorKind::MemoryError: return PyExc_MemoryError;
        case ErrorKind::SystemError: return PyExc_SystemError;
        case ErrorKind::PatternLimit: return pattern_limit_type != nullptr ? pattern_limit_type : PyExc_RuntimeError;
        case ErrorKind::PythonError: return nullptr;
    }
    return PyExc_SystemError;
}

}  // namespace

Status register_pattern_limit(PyObject* module) {
    // A repeated call adds the same class again instead of making a second one, so the exceptions
    // raise_error sets still match the class the module exposes.
    if (pattern_limit_type == nullptr) {
        pattern_limit_type = PyErr_NewExceptionWithDoc(
            "vantor_gradual_native._PatternLimitReached",
            "_mine() found more closed patterns than its max_patterns allows; the message says how far it got.",
            PyExc_RuntimeError, nullptr);
        if (pattern_limit_type == nullptr) return fail(python_error());
    }
    Py_INCREF(pattern_limit_type);  // the module's reference; ours stays, process-wide
    // PyModule_AddObject takes over the reference only when it succeeds, so the failure path has
    // to drop it by hand.
    if (PyModule_AddObject(module, "_PatternLimitReached", pattern_limit_type) != 0) {
        Py_DECREF(pattern_limit_type);
        return fail(python_error());
    }
    return {};
}

void raise_error(const Error& error) noexcept {
    if (error.kind == ErrorKind::PythonError) {
        // Returning null with no exception set would itself break the interpreter's calling rules,
        // so a SystemError fills the gap.
        if (PyErr_Occurred() == nullptr) {
            PyErr_SetString(PyExc_SystemError, "error return without exception set");
        }
        return;
    }
    // Table::convert reports a failed allocation with an empty message, which ends up here; a
    // MemoryError that carries text goes through PyErr_SetString below.
    if (error.kind == ErrorKind::MemoryError && error.message.empty()) {
        PyErr_NoMemory();
        return;
    }
    PyErr_SetString(exception_type(error.kind), error.message.c_str());
}

// PyErr_Fetch clears the indicator and hands over three owned references, which the handles adopt.
// With nothing pending all three are null, and WithoutInterpreterLock's destructor tests `type`
// for that. Normalizing makes `value` a real exception instance; `traceback` may still be null.
PendingError take_pending_error() noexcept {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    return PendingError{Ref::steal(type), Ref::steal(value), Ref::steal(traceback)};
}

std::string exception_text(PyObject* value) {
    if (value == nullptr) return {};
    Ref text = Ref::steal(PyObject_Str(value));
    if (!text) {
        clear_error_keeping_interrupt();
        return {};
    }
    Py_ssize_t length = 0;
    // Fails for a str that UTF-8 cannot encode, such as one with a lone surrogate. The bytes
    // belong to `text`, so they are copied out before it is released.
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
    return text;
}

// A set given to SequenceOf yields "'set' object cannot be converted to 'Sequence'".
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
