// Calling conventions: adapters that let the interpreter call a typed binding function.
// The adapter holds the receiver (shared or exclusive access, taken before any argument
// is converted, so a converter's callback that re-enters the receiver is refused), binds
// and converts the arguments named in the stored doc, and calls the function with them.
// A method table entry takes its name and doc from the same stored doc.
#pragma once

#include <string>
#include <tuple>
#include <utility>

#include "binding/framework/arguments.hpp"

namespace vgn::py {

template <const char* Doc, auto Function, class... Converters>
PyObject* call_function(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return guarded([&]() -> Result<Ref> {
        auto bound = arguments<Doc, Converters...>(args, kwargs);
        if (!bound) return fail(std::move(bound.error()));
        return std::apply(Function, std::move(*bound));
    });
}

// A method's receiver comes first: `Receiver` is Shared<T> or Exclusive<T> (box.hpp).
template <class Receiver, class Call>
PyObject* call_on_receiver(PyObject* self, Call&& call) noexcept {
    return guarded([&]() -> Result<Ref> {
        auto receiver = Receiver::receive(self);
        if (!receiver) return fail(std::move(receiver.error()));
        return call(receiver->value);
    });
}

template <const char* Doc, auto Function, class Receiver, class... Converters>
PyObject* call_method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return call_on_receiver<Receiver>(self, [&](auto& value) -> Result<Ref> {
        auto bound = arguments<Doc, Converters...>(args, kwargs);
        if (!bound) return fail(std::move(bound.error()));
        return std::apply([&](auto&&... values) { return Function(value, std::forward<decltype(values)>(values)...); },
                          std::move(*bound));
    });
}

// A method without parameters; also a class's tp_repr, tp_str or nb_int slot, or the
// getter of a read-only attribute (whose second parameter is ignored).
template <auto Function, class Receiver, class... Ignored>
PyObject* call_without_arguments(PyObject* self, Ignored...) noexcept {
    return call_on_receiver<Receiver>(self, [](auto& value) -> Result<Ref> { return Function(value); });
}

template <const char* Doc, auto Function, class Receiver, class Converter>
PyObject* call_with_one_argument(PyObject* self, PyObject* object) noexcept {
    return call_on_receiver<Receiver>(self, [&](auto& value) -> Result<Ref> {
        auto converted = argument<Doc, Converter>(object);
        if (!converted) return fail(std::move(converted.error()));
        return Function(value, std::move(*converted));
    });
}

// A class's tp_new: the function gets the class first, then the arguments. PyPy calls it
// for whatever class X.__new__(cls, ...) names, without CPython's check that cls is X, so
// a class whose tp_new is not this very function (all the classes are final) is refused
// before the value is put into an object of the wrong size.
template <const char* Doc, auto Function, class... Converters>
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guarded([&]() -> Result<Ref> {
        if (type->tp_new != &construct<Doc, Function, Converters...>) {
            const std::string own(Signature<Doc>::function);
            return fail(ErrorKind::TypeError, own + ".__new__(" + type->tp_name + "): " + type->tp_name +
                                                  " is not a subtype of " + own);
        }
        auto bound = arguments<Doc, Converters...>(args, kwargs);
        if (!bound) return fail(std::move(bound.error()));
        return std::apply([&](auto&&... values) { return Function(type, std::forward<decltype(values)>(values)...); },
                          std::move(*bound));
    });
}

// Casts a function to the type a method table holds.
template <class F>
PyCFunction as_method(F function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Method table entries: a module function (METH_STATIC for a static method), a method
// of a class (METH_NOARGS when it has no parameters), and a method of one positional argument.
template <const char* Doc, auto Function, class... Converters>
PyMethodDef function_entry(int flags = 0) {
    return {Signature<Doc>::name.data(), as_method(call_function<Doc, Function, Converters...>),
            METH_VARARGS | METH_KEYWORDS | flags, Doc};
}

template <const char* Doc, auto Function, class Receiver, class... Converters>
PyMethodDef method_entry() {
    if constexpr (sizeof...(Converters) == 0) {
        return {Signature<Doc>::name.data(), as_method(call_without_arguments<Function, Receiver, PyObject*>), METH_NOARGS,
                Doc};
    } else {
        return {Signature<Doc>::name.data(), as_method(call_method<Doc, Function, Receiver, Converters...>),
                METH_VARARGS | METH_KEYWORDS, Doc};
    }
}

template <const char* Doc, auto Function, class Receiver, class Converter>
PyMethodDef one_argument_method_entry() {
    return {Signature<Doc>::name.data(), as_method(call_with_one_argument<Doc, Function, Receiver, Converter>), METH_O,
            Doc};
}

inline constexpr PyMethodDef kEndOfMethods{nullptr, nullptr, 0, nullptr};

// A read-only attribute of a class.
template <auto Function, class Receiver>
PyGetSetDef attribute_entry(const char* name) {
    return {name, call_without_arguments<Function, Receiver, void*>, nullptr, nullptr, nullptr};
}

inline constexpr PyGetSetDef kEndOfAttributes{nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace vgn::py
