// Found patterns as GradualPatternResult objects or as array.array, copied from the core's
// flat lists.
#include "binding/found_patterns.hpp"

#include <cstring>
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

// The writable buffer of an object, released on every path.
class WritableBuffer {
public:
    WritableBuffer() = default;
    WritableBuffer(const WritableBuffer&) = delete;
    WritableBuffer& operator=(const WritableBuffer&) = delete;
    ~WritableBuffer() {
        if (held_) PyBuffer_Release(&view_);
    }
    bool acquire(PyObject* object) {
        held_ = PyObject_GetBuffer(object, &view_, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) == 0;
        return held_;
    }
    const Py_buffer& view() const { return view_; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// An array.array holding `values`, then `values` released. The array is made at its size
// (one zero repeated) and the values copied into its own buffer: a single copy, where
// building it from bytes or a memoryview may pass through one more (PyPy's does).
template <class Values>
Result<Ref> array_of(PyObject* array_type, Values& values) {
    using Value = std::remove_cvref_t<decltype(*values.data())>;
    static constexpr char kZero[sizeof(Value)] = {};
    auto one = checked(PyObject_CallFunction(array_type, "sy#", type_code<Value>(), kZero,
                                             static_cast<Py_ssize_t>(sizeof(Value))));
    if (!one) return one;
    auto array = checked(PySequence_Repeat(one->get(), static_cast<Py_ssize_t>(values.size())));
    if (!array) return array;
    if (!values.empty()) {
        WritableBuffer buffer;
        if (!buffer.acquire(array->get())) return fail(python_error());
        const std::size_t bytes = values.size() * sizeof(Value);
        if (buffer.view().len != static_cast<Py_ssize_t>(bytes)) {
            return fail(ErrorKind::SystemError, "an array.array of an unexpected size");
        }
        std::memcpy(buffer.view().buf, values.data(), bytes);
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
