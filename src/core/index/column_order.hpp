// One column's rows ascending by (value, row), from the column's contiguous values.
#pragma once

#include <cstdint>
#include <vector>

namespace vgn {

// An unsigned integer that orders as the double does (NaN aside), with -0.0 and 0.0 equal.
std::uint64_t order_key(double value);

// Writes the rows holding a value to order[0, valued) ascending by (value, row), then the
// NaN rows ascending, and returns `valued`. `spare` holds n entries of scratch; `keys`
// grows to 2n entries, and keys[0, valued) ends up holding the sorted rows' order keys
// (equal keys for equal values). n must fit in 32 bits. Throws std::bad_alloc.
std::uint64_t sort_column(const double* column, std::uint64_t n, std::uint32_t* order, std::uint32_t* spare,
                          std::vector<std::uint64_t>& keys);

}  // namespace vgn
