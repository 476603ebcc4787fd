// Reading a table row by row, value by value.
#include "table.hpp"

#include "convert.hpp"

namespace vgn::py {

namespace {

constexpr char kRowOfValues[] = "a row of values";
constexpr char kTableOfTransactions[] = "a table of transactions";

using Rows = SequenceOf<SequenceOf<Float, kRowOfValues>, kTableOfTransactions>;

}  // namespace

Result<Table::value_type> Table::convert(PyObject* object) {
    return Rows::convert(object);
}

}  // namespace vgn::py
