// Conversion of values: the converters that turn arguments into native values, and
// to_python, which turns native values (numbers, text, boxed values, vectors of them,
// and results of the core) into new Python objects.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/framework/box.hpp"
#include "binding/framework/errors.hpp"

namespace vgn::py {

// ---- Converters (see arguments.hpp): errors without the argument's name ----------

// Any int or object with __index__ that fits 64 unsigned bits (OverflowError otherwise).
struct Index { using value_type = std::uint64_t; static Result<value_type> convert(PyObject* object); };
// Any object with __float__ (or __index__).
struct Float { using value_type = double; static Result<value_type> convert(PyObject* object); };
// True, False or a numpy bool; nothing else, not even 0 and 1.
struct Bool { using value_type = bool; static Result<value_type> convert(PyObject* object); };
// A str, as UTF-8.
struct Text { using value_type = std::string; static Result<value_type> convert(PyObject* object); };
// A callable, or None (an empty handle).
struct CallableOrNone { using value_type = Ref; static Result<value_type> convert(PyObject* object); };

// A str is a sequence of characters, but never a list of values or items.
Error str_refused(const char* what);

// The number of elements to reserve before iterating `sequence`: its reported length,
// capped unless it is an exact list or tuple, since a __len__ may lie (a huge claim
// must not turn into a huge allocation). A failing length query is discarded.
std::size_t capacity_hint(PyObject* sequence) noexcept;

// Any sequence except a str (refused as "a <What>"), read element by element through
// `Element`. Elements come from the iterator, so a sequence that changes while it is
// read (through an element's own conversion) never makes it read out of bounds.
template <class Element, const char* What>
struct SequenceOf {
    using value_type = std::vector<typename Element::value_type>;
    static Result<value_type> convert(PyObject* object) {
        if (PyUnicode_Check(object)) return fail(str_refused(What));
        if (!PySequence_Check(object)) return fail(wrong_type(object, "Sequence"));
        value_type values;
        values.reserve(capacity_hint(object));
        Ref iterator = Ref::steal(PyObject_GetIter(object));
        if (!iterator) return fail(python_error());
        while (Ref element = Ref::steal(PyIter_Next(iterator.get()))) {
            auto value = Element::convert(element.get());
            if (!value) return fail(std::move(value.error()));
            values.push_back(std::move(*value));
        }
        if (PyErr_Occurred() != nullptr) return fail(python_error());
        return values;
    }
};

// An int (or __index__) from 0 to 2**64 - 1; ValueError naming `What` outside that range.
template <const char* What>
struct WholeNumber {
    using value_type = std::uint64_t;
    static Result<value_type> convert(PyObject* object) {
        auto value = Index::convert(object);
        if (value) return value;
        if (value.error().kind != ErrorKind::PythonError || PyErr_ExceptionMatches(PyExc_OverflowError) == 0) {
            return value;
        }
        PyErr_Clear();
        return fail(ErrorKind::ValueError, std::string(What) + " must be a whole number from 0 to 2**64 - 1");
    }
};

inline constexpr char kRankName[] = "a rank";
inline constexpr char kRanksName[] = "a sequence of ranks";
inline constexpr char kOrdersName[] = "a sequence of orders";

// Orders of the same rows as lists of ranks (the core checks that they are permutations).
using Ranks = SequenceOf<WholeNumber<kRankName>, kRanksName>;
using RankOrders = SequenceOf<Ranks, kOrdersName>;

// ---- Native values to Python objects -------------------------------------------

inline Result<Ref> none() { return Ref::borrow(Py_None); }
Result<Ref> to_python(bool value);
Result<Ref> to_python(std::uint64_t value);
Result<Ref> to_python(std::int64_t value);
Result<Ref> to_python(double value);
Result<Ref> to_python(std::string_view text);
// Without this a string literal would pick the bool overload.
inline Result<Ref> to_python(const char* text) { return to_python(std::string_view(text)); }
inline Result<Ref> to_python(Ref&& object) { return std::move(object); }
// None for a success of the core without a value, or its error.
Result<Ref> to_python(Status&& status);

// A value of an exposed class as a new instance of it.
template <class T>
    requires Boxed<std::remove_cvref_t<T>>
Result<Ref> to_python(T&& value) {
    return wrap(std::remove_cvref_t<T>(std::forward<T>(value)));
}

namespace detail {

// A new list or tuple (`make` and `set` of that kind) holding `convert` of each value, moved
// out of `values` when it is an rvalue; the first error stops the rest.
template <class Values, class Convert>
Result<Ref> sequence_of(PyObject* (*make)(Py_ssize_t), int (*set)(PyObject*, Py_ssize_t, PyObject*), Values&& values,
                        Convert&& convert) {
    auto sequence = checked(make(static_cast<Py_ssize_t>(std::size(values))));
    if (!sequence) return sequence;
    Py_ssize_t index = 0;
    for (auto& value : values) {
        auto item = convert(static_cast<std::conditional_t<std::is_rvalue_reference_v<Values&&>, decltype(value)&&,
                                                           decltype(std::as_const(value))>>(value));
        if (!item) return item;
        // The set function takes over the item's reference.
        set(sequence->get(), index++, item->release());
    }
    return sequence;
}

inline constexpr auto convert_each = [](auto&& value) { return to_python(std::forward<decltype(value)>(value)); };

}  // namespace detail

// A list of the values, each converted by `convert` (to_python by default).
template <class Values, class Convert = std::remove_const_t<decltype(detail::convert_each)>>
Result<Ref> to_list(Values&& values, Convert convert = {}) {
    return detail::sequence_of(PyList_New, PyList_SetItem, std::forward<Values>(values), convert);
}

// A tuple of the values of a sequence, each converted by `convert` (to_python by default).
template <class Values, class Convert = std::remove_const_t<decltype(detail::convert_each)>>
Result<Ref> to_tuple_of(Values&& values, Convert convert = {}) {
    return detail::sequence_of(PyTuple_New, PyTuple_SetItem, std::forward<Values>(values), convert);
}

template <class T>
Result<Ref> to_python(const std::vector<T>& values) {
    return to_list(values);
}

template <class T>
Result<Ref> to_python(std::vector<T>&& values) {
    return to_list(std::move(values));
}

// A result of the core: its error, or its value converted.
template <class T>
Result<Ref> to_python(Result<T>&& result) {
    if (!result) return fail(std::move(result.error()));
    return to_python(std::move(*result));
}

// A tuple of the values converted in order; the first error stops the rest.
template <class... Values>
Result<Ref> to_tuple(Values&&... values) {
    std::array<Ref, sizeof...(Values)> items;
    std::size_t index = 0;
    Error error;
    const auto put = [&](Result<Ref> item) {
        if (!item) error = std::move(item.error());
        else items[index++] = std::move(*item);
        return item.has_value();
    };
    if (!(put(to_python(std::forward<Values>(values))) && ...)) return fail(std::move(error));
    auto tuple = checked(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!tuple) return tuple;
    // PyTuple_SetItem takes over the item's reference.
    for (std::size_t i = 0; i < items.size(); ++i) PyTuple_SetItem(tuple->get(), static_cast<Py_ssize_t>(i), items[i].release());
    return tuple;
}

}  // namespace vgn::py
