// The binding layer's out-of-line parts: errors, binding, conversion, access and types.
#include "native_python.hpp"

#include <algorithm>
#include <csignal>
#include <cstring>

namespace vgn::py {

namespace {

PyObject* exception_type(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::TypeError: return PyExc_TypeError;
        case ErrorKind::ValueError: return PyExc_ValueError;
        case ErrorKind::IndexError: return PyExc_IndexError;
        case ErrorKind::OverflowError: return PyExc_OverflowError;
        case ErrorKind::RuntimeError: return PyExc_RuntimeError;
        case ErrorKind::MemoryError: return PyExc_MemoryError;
        case ErrorKind::SystemError: return PyExc_SystemError;
        // raise_error deals with this kind before it asks for a type.
        case ErrorKind::PythonError: return nullptr;
    }
    return PyExc_SystemError;
}

// The str() of an exception value; empty when even that fails.
std::string exception_text(PyObject* value) {
    // Failures here are cleared, not passed on, because the text is wanted while another error is
    // being reported.
    if (value == nullptr) return {};
    Ref text = Ref::steal(PyObject_Str(value));
    if (!text) {
        PyErr_Clear();
        return {};
    }
    Py_ssize_t length = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.get(), &length);
    if (data == nullptr) {
        PyErr_Clear();
        return {};
    }
    return std::string(data, static_cast<std::size_t>(length));
}

Error type_error(std::string message) { return Error{ErrorKind::TypeError, std::move(message)}; }

}  // namespace

void raise_error(const Error& error) noexcept {
    if (error.kind == ErrorKind::PythonError) {
        // This kind says that the exception is already set in the interpreter. If none is, one is
        // set here, since returning failure to Python without an exception is itself an error.
        if (PyErr_Occurred() == nullptr) {
            PyErr_SetString(PyExc_SystemError, "error return without exception set");
        }
        return;
    }
    // PyErr_NoMemory needs no message string, which matters when memory has run out.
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
    PyErr_Fetch(&type, &value, &traceback);
    // Before this call the value may be a plain string or missing instead of an exception
    // instance. The call may replace the three pointers, so they are wrapped only afterwards.
    PyErr_NormalizeException(&type, &value, &traceback);
    return PendingError{Ref::steal(type), Ref::steal(value), Ref::steal(traceback)};
}

Result<Ref> to_python(bool value) { return Ref::borrow(value ? Py_True : Py_False); }

Result<Ref> to_python(std::uint64_t value) {
    return checked(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value)));
}

Result<Ref> to_python(std::string_view text) {
    return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

Result<Ref> to_python_list(const std::vector<std::uint64_t>& values) {
    // The new list's slots start out empty. If an item fails part way, the list can still be
    // released with the rest unfilled.
    auto list = checked(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return list;
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto item = to_python(values[i]);
        if (!item) return item;
        // PyList_SetItem takes over the item's reference.
        PyList_SetItem(list->get(), static_cast<Py_ssize_t>(i), item->release());
    }
    return list;
}

// ---- Argument binding -------------------------------------------------------

Signature parse_signature(const char* stored_doc) {
    // "f($self, a, b=1)" gives function "f", names a and b, and required = 1. The text is cut at
    // each comma and at the first ")", so defaults must contain neither. Parameters without a
    // default must come first, because bind_arguments takes the first `required` names as the
    // mandatory ones.
    Signature signature;
    const char* open = std::strchr(stored_doc, '(');
    const char* close = open != nullptr ? std::strchr(open, ')') : nullptr;
    if (open == nullptr || close == nullptr) {
        // Without a parameter list the whole text is the name, and bind_arguments then accepts no
        // arguments.
        signature.function = stored_doc;
        return signature;
    }
    signature.function.assign(stored_doc, open);
    std::string_view parameters(open + 1, static_cast<std::size_t>(close - open - 1));
    while (!parameters.empty()) {
        std::size_t comma = parameters.find(',');
        std::string_view parameter = parameters.substr(0, comma);
        parameters = comma == std::string_view::npos ? std::string_view{} : parameters.substr(comma + 1);
        while (!parameter.empty() && parameter.front() == ' ') parameter.remove_prefix(1);
        // The receiver is not part of the args tuple, so it gets no slot.
        if (parameter.empty() || parameter == "$self") continue;
        std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) ++signature.required;
        signature.names.emplace_back(parameter.substr(0, equals));
    }
    return signature;
}

// Fills one slot per parameter, in signature order: positional arguments first, then keywords by
// name. The pointers are borrowed from args and kwargs, which must outlive their use. A slot left
// at nullptr means that an optional argument was not given.
Status bind_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                      std::vector<PyObject*>& out) {
    const std::size_t count = signature.names.size();
    const char* function = signature.function.c_str();
    out.assign(count, nullptr);
    const Py_ssize_t given = args != nullptr ? PyTuple_Size(args) : 0;
    if (given < 0) return fail(python_error());
    if (static_cast<std::size_t>(given) > count) {
        // With no optional parameters the message names one number, as in "f() takes 2 positional
        // arguments but 3 were given"; otherwise it names a range.
        if (count == signature.required) {
            PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given", function,
                         count, count == 1 ? "" : "s", given, given == 1 ? "was" : "were");
        } else {
            PyErr_Format(PyExc_TypeError, "%s() takes from %zu to %zu positional arguments but %zd %s given",
                         function, signature.required, count, given, given == 1 ? "was" : "were");
        }
        return fail(python_error());
    }
    for (Py_ssize_t i = 0; i < given; ++i) out[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);

    if (kwargs != nullptr) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", function);
                return fail(python_error());
            }
            const char* keyword = PyUnicode_AsUTF8AndSize(key, nullptr);
            if (keyword == nullptr) return fail(python_error());
            std::size_t index = 0;
            while (index < count && signature.names[index] != keyword) ++index;
            // Names are compared one by one; reaching count means that none matched.
            if (index == count) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", function, keyword);
                return fail(python_error());
            }
            // Dictionary keys are unique, so a filled slot was taken by a positional argument, as
            // in f(1, a=2) where a comes first.
            if (out[index] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, keyword);
                return fail(python_error());
            }
            out[index] = value;
        }
    }

    // Collected first, so that one message can name all of them.
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < signature.required; ++i) {
        if (out[i] == nullptr) missing.push_back(signature.names[i].c_str());
    }
    if (!missing.empty()) {
        std::string names;
        for (std::size_t i = 0; i < missing.size(); ++i) {
            // Gives 'a' and 'b' for two names, and 'a', 'b', and 'c' for three.
            if (i > 0) names += missing.size() == 2 ? " and " : (i + 1 == missing.size() ? ", and " : ", ");
            names += "'";
            names += missing[i];
            names += "'";
        }
        PyErr_Format(PyExc_TypeError, "%s() missing %zu required argument%s: %s", function, missing.size(),
                     missing.size() == 1 ? "" : "s", names.c_str());
        return fail(python_error());
    }
    // None for an optional parameter counts as not given. For a required one it is kept, and the
    // conversion has to judge it.
    for (std::size_t i = signature.required; i < count; ++i) {
        if (out[i] == Py_None) out[i] = nullptr;
    }
    return {};
}

// ---- Conversion ---------------------------------------------------------------

Error argument_error(Error error, const char* name) {
    // Only type errors get the argument's name in front. Others, such as the OverflowError for an
    // integer that is too large, pass through unchanged.
    const std::string prefix = std::string("argument '") + name + "': ";
    if (error.kind == ErrorKind::TypeError) {
        error.message = prefix + error.message;
        return error;
    }
    // The kind is tested first because PyErr_ExceptionMatches may be called only while an
    // exception is set.
    if (error.kind != ErrorKind::PythonError || !PyErr_ExceptionMatches(PyExc_TypeError)) return error;
    // Takes the exception out of the interpreter, because str() on its value must not run with an
    // exception pending.
    PendingError pending = take_pending_error();
    std::string message = prefix + exception_text(pending.value.get());
    Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    // The failure to build the text now replaces the original exception.
    if (!text) return python_error();
    // Keep the exception's own class (a TypeError subclass stays itself).
    PyErr_SetObject(pending.type.get(), text.get());
    return python_error();
}

std::string type_name(PyObject* object) {
    // Reads __name__ and not the C-level type name, which can carry a module prefix. When that
    // fails the answer is "object", with no exception left behind.
    Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__name__"));
    if (!name) {
        PyErr_Clear();
        return "object";
    }
    const char* text = PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return "object";
    }
    // The characters belong to the name object; they are copied into the returned string before it
    // is released.
    return text;
}

Error wrong_type(PyObject* object, const char* expected) {
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "'" + std::string.
    std::string message = "'";
    message += type_name(object);
    message += "' object cannot be converted to '";
    message += expected;
    message += "'";
    return type_error(std::move(message));
}

Error str_refused(const char* what) {
    return type_error(std::string("'str' object cannot be taken as ") + what);
}

std::size_t capacity_hint(PyObject* sequence) noexcept {
    // Beyond this the vector grows as the elements actually arrive.
    constexpr Py_ssize_t kTrustedUpTo = 4096;
    const Py_ssize_t length = PySequence_Size(sequence);
    if (length < 0) {
        PyErr_Clear();
        // A length that cannot be had is no error here; it only means nothing is reserved in
        // advance.
        return 0;
    }
    // An exact list or tuple reports its real length, while a subclass or other sequence may run
    // its own __len__. For a reported 10000 the hint is 10000 for a list and 4096 for such a
    // sequence.
    if (PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence)) return static_cast<std::size_t>(length);
    return static_cast<std::size_t>(std::min(length, kTrustedUpTo));
}

Result<std::uint64_t> to_u64(PyObject* object, const char* name) {
    // Other objects go through __index__, so integer-like scalars are accepted while a float or a
    // str is refused with a TypeError.
    Ref integer = PyLong_Check(object) ? Ref::borrow(object) : Ref::steal(PyNumber_Index(object));
    if (!integer) return fail(argument_error(python_error(), name));
    const unsigned long long value = PyLong_AsUnsignedLongLong(integer.get());
    // The error value equals 2^64 - 1, which is also a valid argument, so the pending exception
    // decides: 18446744073709551615 passes, while -1 and 2^64 raise OverflowError.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        return fail(argument_error(python_error(), name));
    }
    return static_cast<std::uint64_t>(value);
}

Result<double> to_f64_value(PyObject* object) {
    const double value = PyFloat_AsDouble(object);
    // -1.0 is an ordinary value too, and an error only when an exception is set.
    if (value == -1.0 && PyErr_Occurred() != nullptr) return fail(python_error());
    return value;
}

Result<double> to_f64(PyObject* object, const char* name) {
    auto value = to_f64_value(object);
    // Adds the argument's name, which to_f64_value does not know, to a type error.
    if (!value) return fail(argument_error(value.error(), name));
    return value;
}

namespace {

// numpy's boolean scalar, recognised by its class without importing numpy.
bool is_numpy_bool(PyObject* object) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    Ref module = Ref::steal(PyObject_GetAttrString(type, "__module__"));
    if (!module) {
        PyErr_Clear();
        return false;
    }
    const char* module_name = PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8AndSize(module.get(), nullptr) : nullptr;
    if (module_name == nullptr) {
        PyErr_Clear();
        return false;
    }
    if (std::strcmp(module_name, "numpy") != 0) return false;
    const std::string name = type_name(object);
    // numpy releases differ in which of the two names the class bears.
    return name == "bool_" || name == "bool";
}

}  // namespace

Result<bool> to_bool(PyObject* object, const char* name) {
    // True and False are single objects, so comparing pointers is enough.
    if (PyBool_Check(object)) return object == Py_True;
    if (is_numpy_bool(object)) {
        const int truth = PyObject_IsTrue(object);
        if (truth < 0) return fail(argument_error(python_error(), name));
        return truth == 1;
    }
    // Other objects are not tested for truth: 1, 0 or None are refused with a TypeError.
    return fail(argument_error(wrong_type(object, "bool"), name));
}

// ---- Access -------------------------------------------------------------------

Result<SharedAccess> SharedAccess::acquire(AccessFlag& flag) {
    // The state is -1 under exclusive access, 0 when free, and otherwise the number of shared
    // holders. Shared access can therefore be taken again while others hold it.
    if (flag.state < 0) return fail(ErrorKind::RuntimeError, "Already mutably borrowed");
    ++flag.state;
    return SharedAccess(&flag);
}

Result<ExclusiveAccess> ExclusiveAccess::acquire(AccessFlag& flag) {
    // Refuses for either sort of holder: with two shared holders the state is 2, and it must fall
    // back to 0 first.
    if (flag.state != 0) return fail(ErrorKind::RuntimeError, "Already borrowed");
    flag.state = -1;
    return ExclusiveAccess(&flag);
}

// ---- Types and the interpreter ----------------------------------------------

Result<Ref> create_type(const char* name, int basic_size, std::vector<PyType_Slot> slots) {
    // The zero slot ends the array for PyType_FromSpec. The vector is this function's own copy, so
    // callers pass their slots without it.
    slots.push_back(PyType_Slot{0, nullptr});
    // A dotted PyType_Spec name gives the type its __module__ (a bare one is deprecated);
    // setting __name__ afterwards makes the type name itself the bare class name.
    const std::string qualified = std::string(kModuleName) + "." + name;
    PyType_Spec spec{};
    spec.name = qualified.c_str();
    spec.basicsize = basic_size;
    spec.itemsize = 0;
    // Without Py_TPFLAGS_BASETYPE, Python code cannot subclass the type.
    spec.flags = Py_TPFLAGS_DEFAULT;
    spec.slots = slots.data();
    auto type = checked(PyType_FromSpec(&spec));
    if (!type) return type;
    Ref bare = Ref::steal(PyUnicode_FromString(name));
    if (!bare) return fail(python_error());
    if (PyObject_SetAttrString(type->get(), "__name__", bare.get()) != 0) return fail(python_error());
    return type;
}

Status set_type_attribute(PyObject* type, const char* attribute, PyObject* value) {
    if (PyObject_SetAttrString(type, attribute, value) != 0) return fail(python_error());
    return {};
}

void flush_python_stdout() noexcept {
    PyObject* stream = PySys_GetObject("stdout");  // borrowed
    // sys.stdout can be deleted or set to None, and then there is nothing to flush.
    if (stream == nullptr || stream == Py_None) return;
    Ref result = Ref::steal(PyObject_CallMethod(stream, "flush", nullptr));
    // A failing flush is dropped, as the function has no way to report it and must not leave an
    // exception pending.
    if (!result) PyErr_Clear();
}

namespace {

// A signal handler may write this type. The mark stays set until check_signals or a watch clears
// it.
volatile std::sig_atomic_t interrupt_seen = 0;
// There is one slot for the process, so watches must not overlap: a second would save the first
// one's handler here.
struct sigaction previous_interrupt_action {};

// Only leaves a mark, because the interpreter cannot be called from a signal handler;
// check_signals raises the exception later.
extern "C" void record_interrupt(int) { interrupt_seen = 1; }

#ifdef PYPY_VERSION
// True when SIGINT is handled by Python's default handler (raise KeyboardInterrupt),
// so that raising it here is exactly what that handler would do.
bool interrupt_has_default_handler() {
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
    // Compared by identity, so a handler installed by the program gives false.
    return current.get() == default_handler.get();
}
#endif

}  // namespace

InterruptWatch::InterruptWatch() noexcept {
#ifdef PYPY_VERSION
    // A program that handles SIGINT itself keeps its own handler.
    if (!interrupt_has_default_handler()) return;
    struct sigaction action {};
    action.sa_handler = record_interrupt;
    sigemptyset(&action.sa_mask);
    // Cleared before the handler goes in: afterwards, it could wipe out an interrupt that has just
    // arrived.
    interrupt_seen = 0;
    // Tells the destructor whether there is a handler to put back.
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
        // Reset before raising, so that one recorded interrupt raises KeyboardInterrupt once.
        interrupt_seen = 0;
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        return fail(python_error());
    }
    // Runs the Python-level handlers of signals that have arrived. A nonzero result means that one
    // of them raised, and its exception is already set.
    if (PyErr_CheckSignals() != 0) return fail(python_error());
    return {};
}

}  // namespace vgn::py
