// The binding layer: owned interpreter references, argument binding by text signature,
// argument conversion, shared/exclusive access to objects, and error translation.
// Only the part of the C API that both CPython and PyPy's cpyext provide is used.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace vgn::py {

inline constexpr const char* kModuleName = "vantor_gradual_native";

// Owning handle: copying adds a reference, moving empties the source, destruction drops it.
class Ref {
public:
    Ref() noexcept = default;
    static Ref steal(PyObject* object) noexcept { return Ref(object); }
    static Ref borrow(PyObject* object) noexcept {
        Py_XINCREF(object);
        return Ref(object);
    }
    Ref(const Ref& other) noexcept : object_(other.object_) { Py_XINCREF(object_); }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    explicit Ref(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

// The error value for "the interpreter already holds the exception".
inline Error python_error() { return Error{ErrorKind::PythonError, {}}; }

// Sets the Python exception that an error value stands for.
void raise_error(const Error& error) noexcept;

// The pending exception, taken out of the interpreter and normalized.
struct PendingError {
    Ref type;
    Ref value;
    Ref traceback;
};
PendingError take_pending_error() noexcept;

// A new reference, or the Python error if `object` is null.
inline Result<Ref> checked(PyObject* object) {
    if (object == nullptr) return fail(python_error());
    return Ref::steal(object);
}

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

inline Result<Ref> none() { return Ref::borrow(Py_None); }
Result<Ref> to_python(bool value);
Result<Ref> to_python(std::uint64_t value);
Result<Ref> to_python(std::string_view text);
// Without this a string literal would pick the bool overload.
inline Result<Ref> to_python(const char* text) { return to_python(std::string_view(text)); }
Result<Ref> to_python_list(const std::vector<std::uint64_t>& values);

// ---- Argument binding -------------------------------------------------------

// Parameter names and the number of required ones, read from a stored doc such as
// "set($self, row, col, value)\n--\n\n..." so that the doc and the parser cannot drift.
struct Signature {
    std::string function;
    std::vector<std::string> names;
    std::size_t required = 0;
};
Signature parse_signature(const char* stored_doc);

// Binds positional and keyword arguments to the signature's names; out[i] is a
// borrowed reference, or null when the argument was omitted or passed as None
// for an optional parameter. Errors use the interpreter's usual wording.
Status bind_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                      std::vector<PyObject*>& out);

// ---- Conversion ---------------------------------------------------------------
// Each converter reports a TypeError with the prefix "argument 'NAME': ".

Error argument_error(Error error, const char* name);
std::string type_name(PyObject* object);
Error wrong_type(PyObject* object, const char* expected);
// A str is a sequence of characters, but never a list of values or items.
Error str_refused(const char* what);

// The number of elements to reserve before iterating `sequence`: its reported length,
// capped unless it is an exact list or tuple, since a __len__ may lie (a huge claim
// must not turn into a huge allocation). A failing length query is discarded.
std::size_t capacity_hint(PyObject* sequence) noexcept;

Result<std::uint64_t> to_u64(PyObject* object, const char* name);
Result<double> to_f64(PyObject* object, const char* name);
Result<double> to_f64_value(PyObject* object);  // no prefix: the caller adds its own
Result<bool> to_bool(PyObject* object, const char* name);

// ---- Objects and access ---------------------------------------------------

// Readers count up; a writer holds -1. A conflicting request is refused and
// changes nothing, so a callback that re-enters an object mid-call cannot see
// or cause a half-made change.
struct AccessFlag {
    std::int64_t state = 0;
};

class SharedAccess {
public:
    static Result<SharedAccess> acquire(AccessFlag& flag);
    SharedAccess(SharedAccess&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    SharedAccess(const SharedAccess&) = delete;
    SharedAccess& operator=(const SharedAccess&) = delete;
    SharedAccess& operator=(SharedAccess&&) = delete;
    ~SharedAccess() {
        if (flag_ != nullptr) --flag_->state;
    }

private:
    explicit SharedAccess(AccessFlag* flag) : flag_(flag) {}
    AccessFlag* flag_;
};

class ExclusiveAccess {
public:
    static Result<ExclusiveAccess> acquire(AccessFlag& flag);
    ExclusiveAccess(ExclusiveAccess&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    ExclusiveAccess(const ExclusiveAccess&) = delete;
    ExclusiveAccess& operator=(const ExclusiveAccess&) = delete;
    ExclusiveAccess& operator=(ExclusiveAccess&&) = delete;
    ~ExclusiveAccess() {
        if (flag_ != nullptr) flag_->state = 0;
    }

private:
    explicit ExclusiveAccess(AccessFlag* flag) : flag_(flag) {}
    AccessFlag* flag_;
};

// The Python object of one of our classes: the header, the access flag and the value.
template <class T>
struct Box {
    PyObject header;
    AccessFlag access;
    T value;
};

template <class T>
Box<T>* box_of(PyObject* object) {
    return reinterpret_cast<Box<T>*>(object);
}

// Allocates an instance of `type` through its allocation slot and moves `value` in.
template <class T>
Result<Ref> wrap(PyTypeObject* type, T value) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* object = alloc(type, 0);
    if (object == nullptr) return fail(python_error());
    Box<T>* box = box_of<T>(object);
    new (&box->access) AccessFlag{};
    new (&box->value) T(std::move(value));
    return Ref::steal(object);
}

template <class T>
void box_dealloc(PyObject* object) noexcept {
    Box<T>* box = box_of<T>(object);
    box->value.~T();
    PyTypeObject* type = Py_TYPE(object);
    auto release = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    release(object);
    // Instances of heap types own a reference to their type.
    Py_DECREF(reinterpret_cast<PyObject*>(type));
}

// The instance check for a class argument: "'X' object cannot be converted to 'Y'".
template <class T>
Result<Box<T>*> to_instance(PyObject* object, PyTypeObject* type, const char* expected, const char* name) {
    if (type == nullptr) return fail(python_error());
    if (!PyObject_TypeCheck(object, type)) return fail(argument_error(wrong_type(object, expected), name));
    return box_of<T>(object);
}

// Creates a final heap type whose name is the bare `name`, with __module__ set to the module.
Result<Ref> create_type(const char* name, int basic_size, std::vector<PyType_Slot> slots);

// The process-wide type object kept in `slot`, created by `create` on first use;
// null with the Python error set when creation fails (a later call tries again).
template <class Create>
PyTypeObject* cached_type(PyObject*& slot, Create&& create) noexcept {
    if (slot == nullptr) {
        PyObject* created = guarded([&]() -> Result<Ref> { return create(); });
        if (created == nullptr) return nullptr;
        slot = created;
    }
    return reinterpret_cast<PyTypeObject*>(slot);
}

// Sets `attribute` on a type object (class attributes such as Variation.Increase).
Status set_type_attribute(PyObject* type, const char* attribute, PyObject* value);

// Flushes the interpreter's sys.stdout so that lines the module writes straight to
// file descriptor 1 come after what Python code printed before the call.
void flush_python_stdout() noexcept;

// Polls for pending signals (Ctrl-C): a PythonError once a handler has raised.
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

// Binds a call's arguments to a signature (see bind_arguments).
inline Result<std::vector<PyObject*>> bind(const Signature& signature, PyObject* args, PyObject* kwargs) {
    std::vector<PyObject*> bound;
    if (auto status = bind_arguments(signature, args, kwargs, bound); !status) return fail(status.error());
    return bound;
}

// Method bodies: the receiver is held with shared (read-only) or exclusive access
// for the whole call, and released on every path.
template <class T, class Body>
PyObject* call_shared(PyObject* self, Body&& body) noexcept {
    return guarded([&]() -> Result<Ref> {
        Box<T>* box = box_of<T>(self);
        auto access = SharedAccess::acquire(box->access);
        if (!access) return fail(access.error());
        return body(static_cast<const T&>(box->value));
    });
}

template <class T, class Body>
PyObject* call_exclusive(PyObject* self, Body&& body) noexcept {
    return guarded([&]() -> Result<Ref> {
        Box<T>* box = box_of<T>(self);
        auto access = ExclusiveAccess::acquire(box->access);
        if (!access) return fail(access.error());
        return body(box->value);
    });
}

// Casts a function with the signature the interpreter expects for METH_VARARGS | METH_KEYWORDS.
template <class F>
PyCFunction as_method(F function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace vgn::py
