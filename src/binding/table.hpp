// Reading a table of transactions: a sequence of rows.
#pragma once

#include <vector>

#include "errors.hpp"

namespace vgn::py {

// The converter of load_transactions' table: a sequence of rows, each a sequence of numbers.
struct Table {
    using value_type = std::vector<std::vector<double>>;
    static Result<value_type> convert(PyObject* object);
};

}  // namespace vgn::py
