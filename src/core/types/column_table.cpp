/*
 * Turns loaded rows, in either of their two shapes, into one column-major array, or into a table
 * without cells that records its first short row. A short row does not fail the conversion:
 * make_column_table still returns a table, and check_row_lengths turns the record into an error
 * afterwards. Columns may be read only once the table is known to be complete.
 */
#include "core/types/column_table.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

namespace vgn {
namespace {

ColumnTable table_from_rows(std::vector<std::vector<double>> rows, std::uint64_t num_columns) {
    ColumnTable table;
    table.num_rows = rows.size();
    table.num_columns = num_columns;
    // Every length is checked before the cells are allocated, so a short row costs no large buffer
    // and no row is consumed.
    for (std::uint64_t r = 0; r < rows.size(); ++r) {
        if (rows[r].size() < num_columns) {
            table.short_row = r;
            table.short_length = rows[r].size();
            return table;
        }
    }
    const std::uint64_t n = rows.size();
    table.cells.resize(n * num_columns);
    for (std::uint64_t r = 0; r < n; ++r) {
        const double* row = rows[r].data();
        for (std::uint64_t c = 0; c < num_columns; ++c) table.cells[c * n + r] = row[c];
        // Swapping with an empty vector frees the row's buffer at once, whereas clear() would keep
        // its capacity until the end.
        std::vector<double>().swap(rows[r]);
    }
    return table;
}

ColumnTable table_from_block(ColumnBlock block, std::uint64_t num_columns) {
    ColumnTable table;
    table.num_rows = block.rows;
    table.num_columns = num_columns;
    if (block.width < num_columns) {
        // All rows of a block share one width, so the first short one is row 0; a block without
        // rows stays complete.
        if (block.rows > 0) {
            table.short_row = 0;
            table.short_length = block.width;
        }
        return table;
    }
    // The first num_columns columns of a column-major block are its start.
    block.cells.resize(block.rows * num_columns);
    // Shrinking a vector by resize keeps its capacity, so the dropped columns would otherwise stay
    // allocated.
    if (block.width > num_columns) block.cells.shrink_to_fit();
    table.cells = std::move(block.cells);
    return table;
}

}  // namespace

Result<ColumnTable> make_column_table(LoadedRows rows, std::uint64_t num_columns) {
    try {
        if (auto* block = std::get_if<ColumnBlock>(&rows)) return table_from_block(std::move(*block), num_columns);
        return table_from_rows(std::move(std::get<std::vector<std::vector<double>>>(rows)), num_columns);
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    } catch (const std::length_error&) {
        // resize throws length_error, not bad_alloc, for a count above max_size; callers see both
        // as the same failure.
        return fail(ErrorKind::MemoryError, "");
    }
}

std::string short_row_message(std::uint64_t row, std::uint64_t length, std::uint64_t num_attributes) {
    return "Row " + std::to_string(row) + " holds " + std::to_string(length) +
           " values, fewer than num_attributes (" + std::to_string(num_attributes) + ")";
}

Status check_row_lengths(const ColumnTable& table) {
    if (table.num_rows < 2 || table.complete()) return {};
    return fail(ErrorKind::IndexError, short_row_message(table.short_row, table.short_length, table.num_columns));
}

}  // namespace vgn
