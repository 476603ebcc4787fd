// Reading a table of transactions: a float64 buffer copied at once, or a sequence of rows.
#pragma once

#include <vector>

#include "binding/framework/errors.hpp"

namespace vgn::py {

// The converter of load_transactions' table. An object that exports a C-contiguous 2-D
// buffer of native float64 (a numpy array) is copied row by row without a Python call;
// anything else is read as a sequence of rows, each a sequence of numbers. Both give the
// same rows, so the miner stores the same state either way.
struct Table {
    using value_type = std::vector<std::vector<double>>;
    static Result<value_type> convert(PyObject* object);
};

}  // namespace vgn::py
