// Exported buffers held, array.array values made from native vectors, and flat buffers read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "binding/framework/errors.hpp"
#include "binding/framework/ref.hpp"
#include "core/types/error.hpp"

namespace vgn::py {

// An exported buffer, released on every path.
class BufferView {
public:
    BufferView() = default;
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    ~BufferView() {
        if (held_) PyBuffer_Release(&view_);
    }
    // False, with the Python error set, when the object exports no such buffer.
    bool acquire(PyObject* object, int flags) {
        held_ = PyObject_GetBuffer(object, &view_, flags) == 0;
        return held_;
    }
    const Py_buffer& view() const { return view_; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// An array.array of type code `code` holding `count` items of `itemsize` bytes from
// `data`, copied once into the array's own buffer.
Result<Ref> array_of_items(const char* code, const void* data, std::size_t count, std::size_t itemsize);

template <class Value>
constexpr const char* array_type_code() {
    if constexpr (std::is_same_v<Value, std::uint32_t>) {
        static_assert(sizeof(unsigned int) == sizeof(std::uint32_t));
        return "I";
    } else if constexpr (std::is_same_v<Value, std::uint64_t>) {
        static_assert(sizeof(unsigned long long) == sizeof(std::uint64_t));
        return "Q";
    } else {
        static_assert(std::is_same_v<Value, double>, "an array.array of 'I', 'Q' or 'd'");
        return "d";
    }
}

// An array.array ('I', 'Q' or 'd' by the element type) holding `values` (a vector or a
// flat array), which are released once copied, so that no part is held twice beyond the
// one being copied.
template <class Values>
Result<Ref> array_from(Values&& values) {
    using Value = std::remove_cvref_t<decltype(*values.data())>;
    auto array = array_of_items(array_type_code<Value>(), values.data(), values.size(), sizeof(Value));
    if constexpr (!std::is_const_v<std::remove_reference_t<Values>>) values = std::remove_cvref_t<Values>{};
    return array;
}

// The items of a C-contiguous buffer of unsigned integers of `itemsize` bytes (4 or 8), or
// nothing (no error set) when `object` is not such a buffer.
std::optional<std::vector<std::uint64_t>> unsigned_buffer(PyObject* object, Py_ssize_t itemsize);

}  // namespace vgn::py
