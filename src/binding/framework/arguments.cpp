// Binding a call to a signature, with the interpreter's wording for binding errors.
#include "binding/framework/arguments.hpp"

#include <string>
#include <vector>

namespace vgn::py {

namespace {

// Builds the error as a value and sets no Python exception here. For a function named set, the
// text begins "set() ".
Error binding_error(std::string_view function, const std::string& message) {
    return Error{ErrorKind::TypeError, std::string(function) + "() " + message};
}

std::string plural(std::size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'"
std::string quoted_names(const std::vector<std::string_view>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        text += "'";
        text += names[i];
        text += "'";
    }
    return text;
}

}  // namespace

// Positional arguments fill `out` from the front, then keywords fill slots by name, then the
// required slots are checked for gaps. Counting `required` up to the first optional parameter is
// right only because Signature asserts that the optional ones come last. `out` needs at least one
// slot per parameter.
Status bind_arguments(std::string_view function, std::span<const Parameter> parameters, PyObject* args,
                      PyObject* kwargs, std::span<PyObject*> out) {
    const std::size_t count = parameters.size();
    std::size_t required = 0;
    while (required < count && !parameters[required].optional) ++required;
    // Null means "not bound yet" from here on: both the duplicate check and the missing check read
    // it.
    for (PyObject*& object : out) object = nullptr;

    const Py_ssize_t given = args != nullptr ? PyTuple_Size(args) : 0;
    if (given < 0) return fail(python_error());
    // This check also keeps the positional loop below inside `out`. With three required parameters
    // and four values, the message is "takes 3 positional arguments but 4 were given".
    if (static_cast<std::size_t>(given) > count) {
        const std::string were = std::to_string(given) + (given == 1 ? " was" : " were");
        if (count == required) {
            return fail(binding_error(function, "takes " + plural(count, "positional argument") + " but " + were + " given"));
        }
        return fail(binding_error(function, "takes from " + std::to_string(required) + " to " + std::to_string(count) +
                                                " positional arguments but " + were + " given"));
    }
    // The tuple keeps its reference to each item, so these pointers are good only while `args`
    // lives.
    for (Py_ssize_t i = 0; i < given; ++i) out[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);

    if (kwargs != nullptr) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            if (!PyUnicode_Check(key)) return fail(binding_error(function, "keywords must be strings"));
            const char* keyword = PyUnicode_AsUTF8AndSize(key, nullptr);
            if (keyword == nullptr) return fail(python_error());
            std::size_t index = 0;
            while (index < count && parameters[index].name != keyword) ++index;
            if (index == count) {
                return fail(binding_error(function, std::string("got an unexpected keyword argument '") + keyword + "'"));
            }
            // For parameters row, col, value and a call (1, 2, row=3), slot 0 already holds 1, so
            // the keyword is refused rather than overwriting it.
            if (out[index] != nullptr) {
                return fail(binding_error(function, std::string("got multiple values for argument '") + keyword + "'"));
            }
            out[index] = value;
        }
    }

    // The gaps are collected first so that one message names them all: with only row given,
    // "missing 2 required arguments: 'col' and 'value'".
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < required; ++i) {
        if (out[i] == nullptr) missing.push_back(parameters[i].name);
    }
    if (!missing.empty()) {
        return fail(binding_error(function, "missing " + plural(missing.size(), "required argument") + ": " +
                                                quoted_names(missing)));
    }
    // This runs after the keyword loop because a positional None must still count as bound there,
    // or a keyword for the same parameter would go unnoticed. A required parameter keeps its None,
    // which then reaches its converter.
    for (std::size_t i = required; i < count; ++i) {
        if (out[i] == Py_None) out[i] = nullptr;
    }
    return {};
}

Error argument_error(Error error, std::string_view name) {
    const std::string prefix = "argument '" + std::string(name) + "': ";
    if (error.kind == ErrorKind::TypeError) {
        error.message = prefix + error.message;
        return error;
    }
    // The kind is tested first because PyErr_ExceptionMatches may be called only while an
    // exception is set.
    if (error.kind != ErrorKind::PythonError || !PyErr_ExceptionMatches(PyExc_TypeError)) return error;
    PendingError pending = take_pending_error();
    std::string message = prefix + exception_text(pending.value.get());
    Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (!text) return python_error();
    // Keep the exception's own class (a TypeError subclass stays itself).
    PyErr_SetObject(pending.type.get(), text.get());
    return python_error();
}

}  // namespace vgn::py
