// The loaded table as columns: what the conversions rank, read one contiguous column at a time.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "core/types/error.hpp"

namespace vgn {

// Rows as they arrive from the binding: one vector per row (a sequence of rows), or a
// column-major block of `width` values per row (an exported buffer, already transposed).
struct ColumnBlock {
    std::vector<double> cells;  // cells[c * rows + r]
    std::uint64_t rows = 0;
    std::uint64_t width = 0;
};
using LoadedRows = std::variant<std::vector<std::vector<double>>, ColumnBlock>;

// The first num_columns values of every row, column after column. A table with a row
// shorter than that cannot be mined once it has two rows (a single row is never read), so
// it keeps no values, only the first short row and its length for the error.
struct ColumnTable {
    static constexpr std::uint64_t kComplete = std::numeric_limits<std::uint64_t>::max();

    std::uint64_t num_rows = 0;
    std::uint64_t num_columns = 0;
    std::vector<double> cells;  // cells[c * num_rows + r] when complete, else empty
    std::uint64_t short_row = kComplete;
    std::uint64_t short_length = 0;

    bool complete() const { return short_row == kComplete; }
    const double* column(std::uint64_t c) const { return cells.data() + c * num_rows; }
};

// MemoryError when the columns cannot be allocated. Rows are consumed (their memory is
// released as they are copied).
Result<ColumnTable> make_column_table(LoadedRows rows, std::uint64_t num_columns);

// Row-length message of the conversion, e.g. "Row 2 holds 1 values, fewer than num_attributes (2)"
// (0-based row index).
std::string short_row_message(std::uint64_t row, std::uint64_t length, std::uint64_t num_attributes);

// IndexError (short_row_message) for the first row shorter than num_columns when the
// table has two rows or more.
Status check_row_lengths(const ColumnTable& table);

}  // namespace vgn
