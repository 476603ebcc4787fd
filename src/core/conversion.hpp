// Gradual conversion: the item index (one bit relation over the rows per gradual item)
// and the read-only MiningContext that the enumeration works on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "datatypes.hpp"
#include "error.hpp"
#include "progress.hpp"

namespace vgn {

// Item code c holds its virtual transactions as a D x D bit relation: bit (s, t) is set
// when the pair (source s, target t) carries c. Every ordered pair of distinct rows is one
// virtual transaction, so the two relations of an attribute are each other's transpose
// and together hold every pair once.
struct ItemIndex {
    std::uint64_t num_rows = 0;
    std::uint64_t words_per_row = 0;
    std::uint64_t num_attributes = 0;
    std::vector<std::uint64_t> relations;       // 2A relations of num_rows * words_per_row words
    std::vector<std::uint32_t> rows_by_value;   // per attribute: the rows ascending by (value, row)
    std::vector<std::uint8_t> attribute_has_nan;

    std::uint64_t virtual_transaction_count() const {
        return num_rows < 2 ? 0 : num_rows * (num_rows - 1);
    }
    const std::uint64_t* relation(std::uint64_t code) const {
        return relations.data() + code * num_rows * words_per_row;
    }
    const std::uint32_t* order_of_attribute(std::uint64_t attribute) const {
        return rows_by_value.data() + attribute * num_rows;
    }
};

// Row-length message of the conversion, e.g. "Row 2 holds 1 values, fewer than num_attributes (2)"
// (0-based row index).
std::string short_row_message(std::uint64_t row, std::uint64_t length, std::uint64_t num_attributes);

// Builds the item index on the worker pool, one attribute per task. Pair (s, t) carries 2k
// when T[s][k] < T[t][k], 2k + 1 when T[s][k] > T[t][k], and otherwise (a tie or a NaN)
// 2k exactly when t > s. With num_rows >= 2 every row must hold at least num_attributes
// values, else IndexError (short_row_message of the first short row) before any work.
// num_rows must equal rows.size() (SystemError otherwise). MemoryError when the
// relations cannot be allocated.
Result<ItemIndex> convert_to_gradual_items(const std::vector<std::vector<double>>& rows,
                                           std::uint64_t num_rows, std::uint64_t num_attributes);

// Read-only record lent by mine() to the enumeration.
struct MiningContext {
    const ItemIndex& item_index;
    std::uint64_t num_attributes = 0;
    std::uint64_t threshold = 0;
    bool verbose = false;
    // Runs on the thread that called mine() only, about every 50 ms while mining; a failure
    // stops the enumeration with that error. May be empty.
    const std::function<Status()>& check_interrupt;
    SearchProgress* progress = nullptr;  // may be null
};

}  // namespace vgn
