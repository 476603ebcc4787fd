/*
 * Moves flat numeric data between native memory and Python through the buffer protocol: one block
 * copy on the way out, one item at a time on the way in. Outgoing failures return an error, while
 * an unsuitable incoming object gives an empty optional. `BufferView` holds each export until its
 * scope ends.
 */
#include "binding/framework/arrays.hpp"

#include <cstring>
#include <string_view>

namespace vgn::py {

namespace {

// A null format means unsigned bytes in the buffer protocol. One prefix is dropped, so "<Q"
// becomes "Q", while ">Q" keeps two characters and is refused. The width of 'L' varies by
// platform, so `itemsize` settles it.
bool is_unsigned_format(const char* format, Py_ssize_t itemsize) {
    std::string_view code = format == nullptr ? std::string_view("B") : std::string_view(format);
    if (!code.empty() && (code.front() == '@' || code.front() == '=' || code.front() == '<')) code.remove_prefix(1);
    if (code.size() != 1) return false;
    switch (code.front()) {
        case 'B': return itemsize == 1;
        case 'H': return itemsize == 2;
        case 'I': case 'L': case 'Q': return itemsize == 4 || itemsize == 8;
        default: return false;
    }
}

}  // namespace

// The array is made at its size (one zero item repeated) and the values copied into its
// own buffer: building it from bytes or a memoryview may pass through one more copy
// (PyPy's does).
Result<Ref> array_of_items(const char* code, const void* data, std::size_t count, std::size_t itemsize) {
    Ref array_module = Ref::steal(PyImport_ImportModule("array"));
    if (!array_module) return fail(python_error());
    Ref array_type = Ref::steal(PyObject_GetAttrString(array_module.get(), "array"));
    if (!array_type) return fail(python_error());
    static constexpr char kZero[sizeof(double)] = {};
    auto one = checked(PyObject_CallFunction(array_type.get(), "sy#", code, kZero, static_cast<Py_ssize_t>(itemsize)));
    if (!one) return one;
    auto array = checked(PySequence_Repeat(one->get(), static_cast<Py_ssize_t>(count)));
    if (!array) return array;
    // An empty vector's `data` may be null, so a zero count skips the copy.
    if (count != 0) {
        BufferView buffer;
        if (!buffer.acquire(array->get(), PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS)) return fail(python_error());
        const std::size_t bytes = count * itemsize;
        // The copy below writes exactly `bytes` bytes, 24 for three 8-byte items, so any other
        // length is refused first.
        if (buffer.view().len != static_cast<Py_ssize_t>(bytes)) {
            return fail(ErrorKind::SystemError, "an array.array of an unexpected size");
        }
        std::memcpy(buffer.view().buf, data, bytes);
    }
    return array;
}

std::optional<std::vector<std::uint64_t>> unsigned_buffer(PyObject* object, Py_ssize_t itemsize) {
    if (!PyObject_CheckBuffer(object)) return std::nullopt;
    BufferView buffer;
    if (!buffer.acquire(object, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS)) {
        // The failed request left a Python error set, which must not stay pending behind an empty
        // result.
        PyErr_Clear();
        return std::nullopt;
    }
    const Py_buffer& view = buffer.view();
    if (view.itemsize != itemsize || view.ndim > 1 || !is_unsigned_format(view.format, view.itemsize)) return std::nullopt;
    std::vector<std::uint64_t> values(static_cast<std::size_t>(view.len / itemsize));
    const char* data = static_cast<const char*>(view.buf);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (itemsize == 4) {
            std::uint32_t value;
            // Copying the bytes instead of casting the pointer allows for items that are not
            // aligned.
            std::memcpy(&value, data + i * 4, 4);
            values[i] = value;
        } else {
            std::memcpy(&values[i], data + i * 8, 8);
        }
    }
    return values;
}

}  // namespace vgn::py
