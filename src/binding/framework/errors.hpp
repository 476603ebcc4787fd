// Error translation: error values become Python exceptions, the pending exception is taken
// out of the interpreter, and one guard runs the body of every function the interpreter calls.
#pragma once

#include <exception>
#include <new>
#include <string>

#include "binding/framework/ref.hpp"
#include "core/types/error.hpp"

namespace vgn::py {

// The error value for "the interpreter already holds the exception".
inline Error python_error() { return Error{ErrorKind::PythonError, {}}; }

// A new reference, or the Python error if `object` is null.
inline Result<Ref> checked(PyObject* object) {
    if (object == nullptr) return fail(python_error());
    return Ref::steal(object);
}

// The Python error if a C API call that returns 0 on success did not.
inline Status checked_status(int code) {
    if (code != 0) return fail(python_error());
    return {};
}

// Sets the Python exception that an error value stands for.
void raise_error(const Error& error) noexcept;

// Adds `type` (an exception class the caller made) to the module as `name`, and raises it
// from then on for the error values of `kind` in place of the kind's built-in type. The
// type is kept for the process (a module made again gets the same class).
Status register_exception(PyObject* module, const char* name, ErrorKind kind, PyObject* type);

// The exception class registered for `kind`, or null.
PyObject* registered_exception(ErrorKind kind);

// The pending exception, taken out of the interpreter and normalized.
struct PendingError {
    Ref type;
    Ref value;
    Ref traceback;
};
PendingError take_pending_error() noexcept;

// The str() of an exception value; empty when even that fails.
std::string exception_text(PyObject* value);

// The __name__ of the object's class ("object" if that cannot be read).
std::string type_name(PyObject* object);

// The converters' TypeError: "'X' object cannot be converted to 'Y'".
Error wrong_type(PyObject* object, const char* expected);

// Runs the body of a function the interpreter calls: an error value becomes its
// exception, std::bad_alloc becomes MemoryError, anything else SystemError.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
    try {
        Result<Ref> result = body();
        if (!result) {
            raise_error(result.error());
            return nullptr;
        }
        return result->release();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_Format(PyExc_SystemError, "internal error: %s", error.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "internal error");
    }
    return nullptr;
}

}  // namespace vgn::py
