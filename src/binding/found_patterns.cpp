// Found patterns as GradualPatternResult objects or as array.array, copied from the core's
// flat lists.
#include "binding/found_patterns.hpp"

#include <type_traits>
#include <utility>

#include "binding/framework/convert.hpp"
#include "binding/module.hpp"

namespace vgn::py {

namespace {

template <class Value>
constexpr const char* type_code();
template <>
constexpr const char* type_code<std::uint32_t>() {
    static_assert(sizeof(unsigned int) == sizeof(std::uint32_t));
    return "I";
}
template <>
constexpr const char* type_code<std::uint64_t>() {
    static_assert(sizeof(unsigned long long) == sizeof(std::uint64_t));
    return "Q";
}

// An array.array holding `values`, copied once straight from their memory (through a
// memoryview over it, released before the memory is), then `values` released.
template <class Values>
Result<Ref> array_of(PyObject* array_type, Values& values) {
    using Value = std::remove_cvref_t<decltype(*values.data())>;
    auto array = checked(PyObject_CallFunction(array_type, "s", type_code<Value>()));
    if (!array) return array;
    if (!values.empty()) {
        auto view = checked(PyMemoryView_FromMemory(reinterpret_cast<char*>(values.data()),
                                                    static_cast<Py_ssize_t>(values.size() * sizeof(Value)), PyBUF_READ));
        if (!view) return view;
        Ref copied = Ref::steal(PyObject_CallMethod(array->get(), "frombytes", "O", view->get()));
        if (!copied) {
            // The copy's error stays the one raised; the view goes before the memory anyway.
            PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
            PyErr_Fetch(&type, &value, &traceback);
            Ref released = Ref::steal(PyObject_CallMethod(view->get(), "release", nullptr));
            PyErr_Restore(type, value, traceback);
            return fail(python_error());
        }
        Ref released = Ref::steal(PyObject_CallMethod(view->get(), "release", nullptr));
        if (!released) return fail(python_error());
    }
    values = Values{};
    return array;
}

}  // namespace

Result<Ref> result_objects(const FoundPatterns& found) {
    auto list = checked(PyList_New(static_cast<Py_ssize_t>(found.size())));
    if (!list) return list;
    for (std::uint64_t p = 0; p < found.size(); ++p) {
        auto result = to_python(pattern_result_from_codes(found.pattern(p), found.supports[p]));
        if (!result) return result;
        // PyList_SetItem takes over the result's reference.
        PyList_SetItem(list->get(), static_cast<Py_ssize_t>(p), result->release());
    }
    return list;
}

Result<Ref> found_arrays(FoundPatterns&& found, std::vector<std::uint64_t>* counts) {
    FoundPatterns taken = std::move(found);
    Ref array_module = Ref::steal(PyImport_ImportModule("array"));
    if (!array_module) return fail(python_error());
    Ref array_type = Ref::steal(PyObject_GetAttrString(array_module.get(), "array"));
    if (!array_type) return fail(python_error());
    auto codes = array_of(array_type.get(), taken.codes);
    if (!codes) return codes;
    auto offsets = array_of(array_type.get(), taken.offsets);
    if (!offsets) return offsets;
    auto supports = array_of(array_type.get(), taken.supports);
    if (!supports) return supports;
    auto counted = counts != nullptr ? array_of(array_type.get(), *counts) : none();
    if (!counted) return counted;
    return to_tuple(std::move(*codes), std::move(*offsets), std::move(*supports), std::move(*counted));
}

}  // namespace vgn::py
