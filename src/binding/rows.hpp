// Reading a table of transactions: a float64 buffer copied at once, or a sequence of rows.
#pragma once

#include "binding/framework/errors.hpp"
#include "core/types/column_table.hpp"

namespace vgn::py {

// The converter of load_transactions' table. An object that exports a 2-D buffer of native
// float64 (a numpy array, in any memory order) is copied column by column without a Python
// call; anything else is read as a sequence of rows, each a sequence of numbers. Both give
// the same rows, so the miner stores the same state either way.
struct Table {
    using value_type = LoadedRows;
    static Result<value_type> convert(PyObject* object);
};

}  // namespace vgn::py
