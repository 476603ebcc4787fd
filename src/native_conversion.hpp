// Gradual conversion: virtual transactions, their item codes, the item index,
// and the read-only MiningContext that the enumeration works on.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "native_datatypes.hpp"
#include "native_error.hpp"

namespace vgn {

using CodeList = std::vector<std::uint64_t>;
using ItemTids = std::vector<std::vector<std::uint64_t>>;

// Two lists of V = D * (D - 1) entries, aligned by position.
struct ConversionResult {
    std::vector<TransactionPair> pairs;
    std::vector<CodeList> code_lists;
};

// Row-length message of the conversion, e.g. "Row 2 holds 1 values, fewer than num_attributes (2)"
// (0-based row index).
std::string short_row_message(std::uint64_t row, std::uint64_t length, std::uint64_t num_attributes);

// Runs on the worker pool; source i's block (targets ascending, j != i) lands at positions
// i * (D - 1) ... so the order is that of a single worker whatever the thread count.
// With num_rows >= 2 every row must hold at least num_attributes values, else IndexError
// (short_row_message of the first short row) before any work. num_rows must equal rows.size()
// (SystemError otherwise). MemoryError when the lists cannot be allocated.
Result<ConversionResult> convert_to_gradual_items(const std::vector<std::vector<double>>& rows,
                                                  std::uint64_t num_rows,
                                                  std::uint64_t num_attributes);

// 2A lists; list c holds, ascending, the positions whose code list contains c.
Result<ItemTids> build_item_tids(const std::vector<CodeList>& code_lists, std::uint64_t num_attributes);

// Read-only record lent by mine() to the enumeration (Parts 5.1 - 5.3).
struct MiningContext {
    const ItemTids& item_tids;
    const std::vector<TransactionPair>& virtual_transactions;
    std::uint64_t num_attributes = 0;
    std::uint64_t threshold = 0;
    bool verbose = false;
    // Called at least once per candidate tested; a failure stops the enumeration with that
    // error. May be empty.
    const std::function<Status()>& check_interrupt;
};

}  // namespace vgn
