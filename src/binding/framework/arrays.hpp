// array.array values made from native vectors, and flat buffers read back.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "binding/framework/errors.hpp"
#include "binding/framework/ref.hpp"
#include "core/types/error.hpp"

namespace vgn::py {

// An array.array ('I', 'Q' or 'd' by the element type) holding `values`, which are
// released once copied: a single copy into the array's own buffer.
Result<Ref> array_from(std::vector<std::uint32_t>&& values);
Result<Ref> array_from(std::vector<std::uint64_t>&& values);
Result<Ref> array_from(std::vector<double>&& values);

// The items of a C-contiguous buffer of unsigned integers of `itemsize` bytes (4 or 8), or
// nothing (no error set) when `object` is not such a buffer.
std::optional<std::vector<std::uint64_t>> unsigned_buffer(PyObject* object, Py_ssize_t itemsize);

}  // namespace vgn::py
