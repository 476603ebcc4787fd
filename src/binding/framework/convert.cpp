// The converters and the conversions of scalars into Python objects.
#include "binding/framework/convert.hpp"

#include <algorithm>
#include <cstring>

#include "binding/framework/interrupt.hpp"

namespace vgn::py {

namespace {

// numpy's boolean scalar, recognised by its class without importing numpy.
bool is_numpy_bool(PyObject* object) {
    // The class is asked rather than the object, so an attribute set on an instance cannot pass it
    // off as a numpy value.
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    Ref module = Ref::steal(PyObject_GetAttrString(type, "__module__"));
    if (!module) {
        clear_error_keeping_interrupt();
        return false;
    }
    const char* module_name = PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8AndSize(module.get(), nullptr) : nullptr;
    if (module_name == nullptr) {
        clear_error_keeping_interrupt();
        return false;
    }
    if (std::strcmp(module_name, "numpy") != 0) return false;
    const std::string name = type_name(object);
    // Numpy releases differ in the name of this class, so both spellings count.
    return name == "bool_" || name == "bool";
}

}  // namespace

// PyNumber_Index refuses a float with a TypeError, so 2.0 is never truncated to 2.
Result<std::uint64_t> Index::convert(PyObject* object) {
    Ref integer = PyLong_Check(object) ? Ref::borrow(object) : Ref::steal(PyNumber_Index(object));
    if (!integer) return fail(python_error());
    const unsigned long long value = PyLong_AsUnsignedLongLong(integer.get());
    // 2**64 - 1 is a valid value with the same bits as the error return, so only a pending
    // exception tells them apart. For -1 or 2**64 that exception is an OverflowError, which
    // WholeNumber turns into its ValueError.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) return fail(python_error());
    return static_cast<std::uint64_t>(value);
}

Result<double> Float::convert(PyObject* object) {
    const double value = PyFloat_AsDouble(object);
    // An object whose value really is -1.0 converts normally; the pending exception marks the
    // failure.
    if (value == -1.0 && PyErr_Occurred() != nullptr) return fail(python_error());
    return value;
}

Result<bool> Bool::convert(PyObject* object) {
    // Python has just two bool objects and bool cannot be subclassed, so comparing addresses
    // settles the value.
    if (PyBool_Check(object)) return object == Py_True;
    if (is_numpy_bool(object)) {
        const int truth = PyObject_IsTrue(object);
        if (truth < 0) return fail(python_error());
        return truth == 1;
    }
    return fail(wrong_type(object, "bool"));
}

Result<std::string> Text::convert(PyObject* object) {
    if (!PyUnicode_Check(object)) return fail(wrong_type(object, "str"));
    Py_ssize_t length = 0;
    // The buffer belongs to the str object, so the text is copied out. Passing the length keeps
    // embedded null characters, and a lone surrogate has no UTF-8 form and fails here.
    const char* data = PyUnicode_AsUTF8AndSize(object, &length);
    if (data == nullptr) return fail(python_error());
    return std::string(data, static_cast<std::size_t>(length));
}

Result<Ref> CallableOrNone::convert(PyObject* object) {
    // None succeeds with an empty handle, so the caller has to test the handle before calling it.
    if (object == Py_None) return Ref{};
    if (PyCallable_Check(object) == 0) return fail(wrong_type(object, "Callable"));
    return Ref::borrow(object);
}

// With kRanksName the message reads "'str' object cannot be taken as a sequence of ranks".
Error str_refused(const char* what) {
    return Error{ErrorKind::TypeError, std::string("'str' object cannot be taken as ") + what};
}

std::size_t capacity_hint(PyObject* sequence) noexcept {
    // Beyond this the vector grows as the elements actually arrive.
    constexpr Py_ssize_t kTrustedUpTo = 4096;
    const Py_ssize_t length = PySequence_Size(sequence);
    if (length < 0) {
        clear_error_keeping_interrupt();
        return 0;
    }
    // An exact list or tuple reports the length of its real storage, while a subclass may override
    // __len__. Such an object claiming 1000000 elements gets room for 4096, and one claiming 10
    // gets room for 10.
    if (PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence)) return static_cast<std::size_t>(length);
    return static_cast<std::size_t>(std::min(length, kTrustedUpTo));
}

Result<Ref> to_python(bool value) { return Ref::borrow(value ? Py_True : Py_False); }

Result<Ref> to_python(std::uint64_t value) {
    return checked(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value)));
}

Result<Ref> to_python(std::int64_t value) { return checked(PyLong_FromLongLong(static_cast<long long>(value))); }

Result<Ref> to_python(double value) { return checked(PyFloat_FromDouble(value)); }

Result<Ref> to_python(std::string_view text) {
    // The size is passed on, so the text needs no terminating null; bytes that are not valid UTF-8
    // come back as a Python error.
    return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

Result<Ref> to_python(Status&& status) {
    if (!status) return fail(std::move(status.error()));
    return none();
}

}  // namespace vgn::py
