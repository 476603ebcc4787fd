// The two ways of reading a table: its float64 buffer, or its rows one value at a time.
#include "binding/framework/table.hpp"

#include <bit>
#include <cstring>
#include <optional>
#include <string_view>

#include "binding/framework/convert.hpp"
#include "binding/framework/interrupt.hpp"

namespace vgn::py {

namespace {

constexpr char kRowOfValues[] = "a row of values";
constexpr char kTableOfTransactions[] = "a table of transactions";

using Rows = SequenceOf<SequenceOf<Float, kRowOfValues>, kTableOfTransactions>;

// Releases an exported buffer on every path.
class BufferView {
public:
    BufferView() = default;
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    ~BufferView() {
        if (held_) PyBuffer_Release(&view_);
    }
    // False (with no exception left set) when the object exports no buffer with strides.
    bool acquire(PyObject* object) {
        if (PyObject_CheckBuffer(object) == 0) return false;
        if (PyObject_GetBuffer(object, &view_, PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
            // The sequence path reads it instead, with that path's own errors.
            clear_error_keeping_interrupt();
            return false;
        }
        held_ = true;
        return true;
    }
    const Py_buffer& view() const { return view_; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

bool is_native_float64(const Py_buffer& view) {
    if (view.itemsize != static_cast<Py_ssize_t>(sizeof(double)) || view.format == nullptr) return false;
    const std::string_view format(view.format);
    if (format == "d" || format == "@d" || format == "=d") return true;
    return format == (std::endian::native == std::endian::little ? "<d" : ">d");
}

// Row-major with no gaps. Strides along an axis of length 1, and of an empty buffer,
// do not matter (exporters set them as they like).
bool is_c_contiguous_matrix(const Py_buffer& view) {
    if (view.ndim != 2 || view.shape == nullptr || view.strides == nullptr) return false;
    const Py_ssize_t rows = view.shape[0];
    const Py_ssize_t columns = view.shape[1];
    if (rows == 0 || columns == 0) return true;
    if (columns > 1 && view.strides[1] != view.itemsize) return false;
    return rows <= 1 || view.strides[0] == columns * view.itemsize;
}

std::optional<Table::value_type> rows_from_buffer(PyObject* object) {
    BufferView buffer;
    if (!buffer.acquire(object)) return std::nullopt;
    const Py_buffer& view = buffer.view();
    if (!is_native_float64(view) || !is_c_contiguous_matrix(view)) return std::nullopt;
    const auto rows = static_cast<std::size_t>(view.shape[0]);
    const auto columns = static_cast<std::size_t>(view.shape[1]);
    const auto* cells = static_cast<const char*>(view.buf);
    Table::value_type table(rows, std::vector<double>(columns));
    for (std::size_t r = 0; r < rows; ++r) {
        if (columns > 0) std::memcpy(table[r].data(), cells + r * columns * sizeof(double), columns * sizeof(double));
    }
    return table;
}

}  // namespace

Result<Table::value_type> Table::convert(PyObject* object) {
    if (auto rows = rows_from_buffer(object)) return std::move(*rows);
    return Rows::convert(object);
}

}  // namespace vgn::py
