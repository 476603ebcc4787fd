// Boolean matrix operations and the sequential longest-path lengths.
#include "core/matrix/matrix.hpp"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/matrix/path_walk.hpp"
#include "core/runtime/memory.hpp"
#include "core/runtime/pool.hpp"

namespace vgn {

Result<BoolMatrix> make_bool_matrix(std::uint64_t size, bool fill) {
    constexpr std::uint64_t max_cells = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Dividing instead of multiplying keeps the test itself from wrapping: for size 2^32,
    // max_cells / size is 2^31 - 1, so the size is refused. The largest size that passes is
    // 3037000499. Size 0 skips the division and gives an empty matrix.
    if (size != 0 && size > max_cells / size) {
        return fail(ErrorKind::OverflowError, "BoolMatrix size too large: size * size does not fit a signed 64-bit count");
    }
    const std::uint64_t cells = size * size;
    if (auto room = ensure_allocatable(cells); !room) return fail(room.error());
    try {
        BoolMatrix matrix;
        matrix.cells.assign(static_cast<std::size_t>(cells), fill ? 1 : 0);
        matrix.size = size;
        return matrix;
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, {});
    } catch (const std::length_error&) {
        // vector::assign throws length_error rather than bad_alloc when the count exceeds
        // max_size, so both are caught and reported as the same MemoryError.
        return fail(ErrorKind::MemoryError, {});
    }
}

Result<bool> matrix_get(const BoolMatrix& matrix, std::uint64_t row, std::uint64_t col) {
    // Each index is checked on its own, since a column past the end can still land inside the
    // storage: with size 3, (0, 4) would read cells[4], which is cell (1, 1).
    if (row >= matrix.size || col >= matrix.size) return fail(ErrorKind::IndexError, kIndexOutOfBounds);
    return matrix.cells[row * matrix.size + col] != 0;
}

Status matrix_set(BoolMatrix& matrix, std::uint64_t row, std::uint64_t col, bool value) {
    if (row >= matrix.size || col >= matrix.size) return fail(ErrorKind::IndexError, kIndexOutOfBounds);
    matrix.cells[row * matrix.size + col] = value ? 1 : 0;
    return {};
}

Result<bool> is_null_row(const BoolMatrix& matrix, std::uint64_t row) {
    if (row >= matrix.size) return fail(ErrorKind::IndexError, kRowIndexOutOfBounds);
    const std::uint8_t* begin = matrix.cells.data() + row * matrix.size;
    // The search is for the byte 1, so it relies on cells holding exactly 0 or 1, as
    // make_bool_matrix and matrix_set store them.
    return std::memchr(begin, 1, matrix.size) == nullptr;
}

Result<BoolMatrix> bitwise_and(const BoolMatrix& left, const BoolMatrix& right) {
    if (left.size != right.size) return fail(ErrorKind::ValueError, kMatricesSameSize);
    auto result = make_bool_matrix(left.size, false);
    if (!result) return result;
    const std::size_t count = left.cells.size();
    std::uint8_t* out = result->cells.data();
    const std::uint8_t* a = left.cells.data();
    const std::uint8_t* b = right.cells.data();
    // A bitwise AND of two bytes equals the logical AND only because true is stored as 1 on both
    // sides.
    for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<std::uint8_t>(a[k] & b[k]);
    return result;
}

Status bitwise_and_inplace(BoolMatrix& target, const BoolMatrix& other) {
    // The loop takes its count from target alone, so equal sizes are what keep the reads of other
    // in range.
    if (target.size != other.size) return fail(ErrorKind::ValueError, kMatricesSameSize);
    const std::size_t count = target.cells.size();
    std::uint8_t* a = target.cells.data();
    const std::uint8_t* b = other.cells.data();
    for (std::size_t k = 0; k < count; ++k) a[k] = static_cast<std::uint8_t>(a[k] & b[k]);
    return {};
}

// Finds only cycles of two nodes, by comparing each cell above the diagonal with its mirror. A
// true diagonal cell or a longer cycle such as 0 -> 1 -> 2 -> 0 gives false; compute_path_lengths
// reports those as errors.
Result<bool> detect_short_cycles(const BoolMatrix& matrix, const std::function<Status()>& poll) {
    const std::uint64_t n = matrix.size;
    const std::uint8_t* cells = matrix.cells.data();
    pool::PollClock clock(&poll, true);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (auto status = clock.poll(); !status) return fail(std::move(status.error()));
        for (std::uint64_t j = i + 1; j < n; ++j) {
            if (cells[i * n + j] != 0 && cells[j * n + i] != 0) return true;
        }
    }
    return false;
}

bool matrices_equal(const BoolMatrix& left, const BoolMatrix& right) {
    return left.size == right.size && left.cells == right.cells;
}

namespace {

// Gives walk_longest_paths direct access to the caller's vector, where 0 means not computed yet.
// Plain reads and writes suffice because one thread does the whole walk.
struct PlainMemo {
    std::vector<std::uint64_t>& lengths;
    std::uint64_t get(std::uint64_t node) const { return lengths[node]; }
    void set(std::uint64_t node, std::uint64_t length) { lengths[node] = length; }
};

}  // namespace

Result<std::vector<std::uint64_t>> compute_path_lengths(const BoolMatrix& matrix,
                                                        const std::function<Status()>& poll) {
    try {
        const std::uint64_t n = matrix.size;
        std::vector<std::uint64_t> lengths(n, 0);
        // Marks and stack are reused by every start without a reset, because a walk that succeeds
        // clears each mark as it finishes the node.
        std::vector<std::uint8_t> on_path(n, 0);
        std::vector<PathFrame> stack;
        PlainMemo memo{lengths};
        pool::PollClock clock(&poll, true);
        const auto stop = [&] { return clock.poll(); };
        // Starting from every node covers disconnected parts. With edges 0 -> 1 -> 2, start 0
        // already fills the lengths 3, 2, 1, and starts 1 and 2 return at once.
        for (std::uint64_t start = 0; start < n; ++start) {
            Status walked = walk_longest_paths(start, ByteRows{matrix.cells.data(), n}, memo, on_path, stack, stop);
            if (!walked) return fail(std::move(walked.error()));
        }
        return lengths;
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, {});
    }
}

// Takes the maximum over all starting nodes. A matrix without edges still gives 1 when it has a
// node, as a lone node is a path of length 1.
Result<std::uint64_t> compute_gradual_support(const BoolMatrix& matrix, const std::function<Status()>& poll) {
    auto lengths = compute_path_lengths(matrix, poll);
    if (!lengths) return fail(lengths.error());
    std::uint64_t support = 0;
    for (std::uint64_t length : *lengths) {
        if (length > support) support = length;
    }
    return support;
}

}  // namespace vgn
