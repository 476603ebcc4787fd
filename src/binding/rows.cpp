// The two ways of reading a table: its float64 buffer, or its rows one value at a time.
#include "binding/rows.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "binding/framework/arrays.hpp"
#include "binding/framework/convert.hpp"
#include "binding/framework/interrupt.hpp"

namespace vgn::py {

namespace {

constexpr char kRowOfValues[] = "a row of values";
constexpr char kTableOfTransactions[] = "a table of transactions";

using Rows = SequenceOf<SequenceOf<Float, kRowOfValues>, kTableOfTransactions>;

// False (with no exception left set) when the object exports no buffer with strides.
bool acquire_strided(BufferView& buffer, PyObject* object) {
    if (PyObject_CheckBuffer(object) == 0) return false;
    if (!buffer.acquire(object, PyBUF_STRIDES | PyBUF_FORMAT)) {
        // The sequence path reads it instead, with that path's own errors.
        clear_error_keeping_interrupt();
        return false;
    }
    return true;
}

bool is_native_float64(const Py_buffer& view) {
    if (view.itemsize != static_cast<Py_ssize_t>(sizeof(double)) || view.format == nullptr) return false;
    const std::string_view format(view.format);
    if (format == "d" || format == "@d" || format == "=d") return true;
    return format == (std::endian::native == std::endian::little ? "<d" : ">d");
}

std::optional<Table::value_type> rows_from_buffer(PyObject* object) {
    BufferView buffer;
    if (!acquire_strided(buffer, object)) return std::nullopt;
    const Py_buffer& view = buffer.view();
    if (!is_native_float64(view) || view.ndim != 2 || view.shape == nullptr || view.strides == nullptr) {
        return std::nullopt;
    }
    ColumnBlock block;
    block.rows = static_cast<std::uint64_t>(view.shape[0]);
    block.width = static_cast<std::uint64_t>(view.shape[1]);
    block.cells.resize(block.rows * block.width);
    // Strides are in bytes and may be negative; each column is gathered into its own run.
    const auto* base = static_cast<const char*>(view.buf);
    const Py_ssize_t row_stride = view.strides[0];
    const Py_ssize_t column_stride = view.strides[1];
    for (std::uint64_t c = 0; c < block.width; ++c) {
        double* out = block.cells.data() + c * block.rows;
        const char* cell = base + static_cast<Py_ssize_t>(c) * column_stride;
        if (row_stride == static_cast<Py_ssize_t>(sizeof(double))) {
            std::memcpy(out, cell, block.rows * sizeof(double));
            continue;
        }
        for (std::uint64_t r = 0; r < block.rows; ++r, cell += row_stride) std::memcpy(out + r, cell, sizeof(double));
    }
    return Table::value_type(std::move(block));
}

}  // namespace

Result<Table::value_type> Table::convert(PyObject* object) {
    try {
        if (auto rows = rows_from_buffer(object)) return std::move(*rows);
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    } catch (const std::length_error&) {
        return fail(ErrorKind::MemoryError, "");
    }
    auto rows = Rows::convert(object);
    if (!rows) return fail(std::move(rows.error()));
    return Table::value_type(std::move(*rows));
}

}  // namespace vgn::py
