// Square boolean order matrix over transactions, and the longest-path lengths of its graph.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/types/error.hpp"

namespace vgn {

// One byte per cell, row-major: cell (row, col) is cells[row * size + col];
// a true cell (i, j) is the edge i -> j.
struct BoolMatrix {
    std::vector<std::uint8_t> cells;
    std::uint64_t size = 0;
};

inline constexpr const char* kIndexOutOfBounds = "Index out of bounds";
inline constexpr const char* kRowIndexOutOfBounds = "Row index out of bounds";
inline constexpr const char* kMatricesSameSize = "Matrices must be same size";
inline constexpr const char* kCycleMessage =
    "The matrix contains a cycle; path lengths are defined for acyclic matrices only";

// Refuses a size whose cell count does not fit a signed 64-bit count (OverflowError)
// and storage that cannot be allocated (MemoryError).
Result<BoolMatrix> make_bool_matrix(std::uint64_t size, bool fill);

Result<bool> matrix_get(const BoolMatrix& matrix, std::uint64_t row, std::uint64_t col);
Status matrix_set(BoolMatrix& matrix, std::uint64_t row, std::uint64_t col, bool value);
Result<bool> is_null_row(const BoolMatrix& matrix, std::uint64_t row);
Result<BoolMatrix> bitwise_and(const BoolMatrix& left, const BoolMatrix& right);
Status bitwise_and_inplace(BoolMatrix& target, const BoolMatrix& other);
// The long calls below run `poll` (which may be empty) about every 50 ms on the calling
// thread; its error ends the call and is returned.

Result<bool> detect_short_cycles(const BoolMatrix& matrix, const std::function<Status()>& poll = {});
bool matrices_equal(const BoolMatrix& left, const BoolMatrix& right);

// Entry v: number of nodes on the longest path starting at v. A cycle (a true
// diagonal cell included) gives ValueError kCycleMessage. Uses an explicit stack,
// so the depth of a path is bounded by memory only.
Result<std::vector<std::uint64_t>> compute_path_lengths(const BoolMatrix& matrix,
                                                        const std::function<Status()>& poll = {});

// Largest path length, 0 for an empty matrix.
Result<std::uint64_t> compute_gradual_support(const BoolMatrix& matrix, const std::function<Status()>& poll = {});

}  // namespace vgn
