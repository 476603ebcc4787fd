// The Python class BoolMatrix.
#include <algorithm>
#include <optional>
#include <string>

#include "binding/framework/calls.hpp"
#include "binding/framework/convert.hpp"
#include "binding/framework/interrupt.hpp"
#include "binding/module.hpp"
#include "core/matrix/matrix.hpp"

namespace vgn::py {

namespace {

// Exposes the core's square cell matrix to Python. A call converts its arguments, takes a hold on
// the receiver's box, runs one core function and turns the outcome into a Python object. The
// methods that change cells take the exclusive hold and the others a shared one, so a conflicting
// call is refused instead of running. Pickling takes two steps: reduce hands out a rebuild
// function, the size and the raw cells, then rebuild makes a matrix of that size and set_state
// fills it.
constexpr char kBoolMatrixDoc[] =
    "BoolMatrix(size, fill=None)\n--\n\nBoolean square matrix optimized for gradual pattern mining";
// CPython splits a doc string of this form at the "--" line: the part before it becomes
// __text_signature__, the rest __doc__. Keep the "--" and the blank line after it exactly as they
// are.
constexpr char kGetDoc[] = "get($self, row, col)\n--\n\nGet value at [row, col]";
constexpr char kSetDoc[] = "set($self, row, col, value)\n--\n\nSet value at [row, col]";
constexpr char kIsNullRowDoc[] = "is_null_row($self, row)\n--\n\nCheck if row has no True values";
constexpr char kBitwiseAndDoc[] =
    "bitwise_and($self, other)\n--\n\nCompute bitwise AND with another matrix (returns new matrix)";
constexpr char kBitwiseAndInplaceDoc[] = "bitwise_and_inplace($self, other)\n--\n\nCompute bitwise AND in-place";
constexpr char kCopyDoc[] = "copy($self)\n--\n\nCreate a deep copy";
constexpr char kGetSizeDoc[] = "get_size($self)\n--\n\nGet the size of the matrix";
constexpr char kDetectShortCyclesDoc[] =
    "detect_short_cycles($self)\n--\n\nDetect short cycles (i,j and j,i both true)";
constexpr char kReduceDoc[] = "__reduce__($self)\n--\n\nPickle support";
constexpr char kSetStateDoc[] = "__setstate__($self, state)\n--\n\nRestore pickled cells";
// reduce takes the function's name from this string, and pickles find the function by that name,
// so renaming it breaks pickles already written.
constexpr char kRebuildDoc[] =
    "_rebuild_bool_matrix(size)\n--\n\nBoolMatrix(size), for unpickling: __setstate__ then restores the cells.";

using Matrix = Shared<BoolMatrix>;

// A fill that is left out arrives as an empty optional and counts as false. A size that
// make_bool_matrix refuses ends here with its error, before any Python object is allocated.
Result<Ref> new_matrix(PyTypeObject* type, std::uint64_t size, std::optional<bool> fill) {
    auto matrix = make_bool_matrix(size, fill.value_or(false));
    if (!matrix) return fail(std::move(matrix.error()));
    return wrap(type, std::move(*matrix));
}

Result<Ref> get(const BoolMatrix& matrix, std::uint64_t row, std::uint64_t col) {
    return to_python(matrix_get(matrix, row, col));
}

Result<Ref> set(BoolMatrix& matrix, std::uint64_t row, std::uint64_t col, bool value) {
    return to_python(matrix_set(matrix, row, col, value));
}

Result<Ref> null_row(const BoolMatrix& matrix, std::uint64_t row) { return to_python(is_null_row(matrix, row)); }

Result<Ref> and_matrix(const BoolMatrix& matrix, const BoolMatrix& other) {
    return to_python(bitwise_and(matrix, other));
}

// With `other` being the receiver itself this is refused: the receiver is held exclusively.
Result<Ref> and_in_place(BoolMatrix& matrix, const BoolMatrix& other) {
    return to_python(bitwise_and_inplace(matrix, other));
}

// Builds the value directly from the receiver's cells and size, without make_bool_matrix: the pair
// was already accepted when the receiver was made.
Result<Ref> copy(const BoolMatrix& matrix) { return to_python(BoolMatrix{matrix.cells, matrix.size}); }

Result<Ref> size(const BoolMatrix& matrix) { return to_python(matrix.size); }

// Reads every cell pair of a matrix of any size: Ctrl-C is polled as during mine().
Result<Ref> short_cycles(const BoolMatrix& matrix) {
    InterruptWatch watch;
    return to_python(detect_short_cycles(matrix, kCheckSignals));
}

// Has no type argument, unlike new_matrix, so wrap looks the class up itself. The cells stay false
// until __setstate__ runs.
Result<Ref> rebuild(std::uint64_t size) {
    auto matrix = make_bool_matrix(size, false);
    if (!matrix) return fail(std::move(matrix.error()));
    return wrap(std::move(*matrix));
}

// Pickling goes through the constructor's checks and a state check, so a crafted pickle
// cannot build a matrix whose storage breaks its invariants.
Result<Ref> reduce(const BoolMatrix& matrix) {
    // The state is the raw storage, one byte per cell: a matrix of size 3 gives 9 bytes.
    const auto* cells = reinterpret_cast<const char*>(matrix.cells.data());
    auto state = checked(PyBytes_FromStringAndSize(cells, static_cast<Py_ssize_t>(matrix.cells.size())));
    if (!state) return state;
    // Pickle calls the first element with the arguments in the second, then passes the third to
    // __setstate__ of the new object. For size 2 the arguments are (2,) and the state is four
    // bytes.
    return to_tuple(module_function(Signature<kRebuildDoc>::name.data()), to_tuple(matrix.size), std::move(*state));
}

// The pickled cells, checked before any of them is stored.
struct Cells {
    using value_type = std::string_view;
    // The view points into the bytes object's own buffer, so it may be used only while that object
    // is alive, and nothing is copied here.
    static Result<std::string_view> convert(PyObject* object) {
        if (!PyBytes_Check(object)) return fail(wrong_type(object, "bytes"));
        char* data = nullptr;
        Py_ssize_t length = 0;
        // Asking for the length makes CPython accept zero bytes inside the data. With a null
        // length pointer it would raise an error at the first false cell.
        if (auto status = checked_status(PyBytes_AsStringAndSize(object, &data, &length)); !status) {
            return fail(std::move(status.error()));
        }
        return std::string_view(data, static_cast<std::size_t>(length));
    }
};

// Both checks come before the copy, so a refused state leaves the matrix as it was. The receiver's
// size is fixed by then: 9 bytes from a matrix of size 3 do not fit one of size 2, which needs 4.
Result<Ref> set_state(BoolMatrix& matrix, std::string_view cells) {
    if (cells.size() != matrix.cells.size()) {
        return fail(ErrorKind::ValueError, "BoolMatrix state must hold size * size cells");
    }
    if (!std::all_of(cells.begin(), cells.end(), [](char cell) { return cell == 0 || cell == 1; })) {
        return fail(ErrorKind::ValueError, "BoolMatrix state cells must be 0 or 1");
    }
    std::copy(cells.begin(), cells.end(), matrix.cells.begin());
    return none();
}

Result<Ref> repr(const BoolMatrix& matrix) { return to_python("BoolMatrix(size=" + std::to_string(matrix.size) + ")"); }

// Written as a raw slot because it has to return NotImplemented for orderings and foreign
// operands, which makes the interpreter try the other operand. Comparing a matrix with itself
// works, since both holds are shared.
PyObject* richcompare(PyObject* self, PyObject* other, int op) noexcept {
    PyTypeObject* type = class_type<BoolMatrix>();
    if (type == nullptr) return nullptr;
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, type)) Py_RETURN_NOTIMPLEMENTED;
    return guarded([&]() -> Result<Ref> {
        auto left = Matrix::receive(self);
        if (!left) return fail(std::move(left.error()));
        auto right = Matrix::receive(other);
        if (!right) return fail(std::move(right.error()));
        // Equal matrices under != give true == false, so False; unequal ones give false == false,
        // so True.
        return to_python(matrices_equal(left->value, right->value) == (op == Py_EQ));
    });
}

// The template arguments after each function are its converters, the receiver's first. The type
// keeps pointers into this table, so it must have static storage.
PyMethodDef methods[] = {
    method_entry<kGetDoc, get, Matrix, Index, Index>(),
    method_entry<kSetDoc, set, Exclusive<BoolMatrix>, Index, Index, Bool>(),
    method_entry<kIsNullRowDoc, null_row, Matrix, Index>(),
    method_entry<kBitwiseAndDoc, and_matrix, Matrix, Matrix>(),
    method_entry<kBitwiseAndInplaceDoc, and_in_place, Exclusive<BoolMatrix>, Matrix>(),
    method_entry<kCopyDoc, copy, Matrix>(),
    method_entry<kGetSizeDoc, size, Matrix>(),
    method_entry<kDetectShortCyclesDoc, short_cycles, Matrix>(),
    method_entry<kReduceDoc, reduce, Matrix>(),
    one_argument_method_entry<kSetStateDoc, set_state, Exclusive<BoolMatrix>, Cells>(),
    kEndOfMethods,
};

// Needs no end marker: it is handed out as a span, which carries its length.
PyMethodDef reconstructors[] = {
    function_entry<kRebuildDoc, rebuild, Index>(),
};

}  // namespace

std::span<PyMethodDef> bool_matrix_functions() { return reconstructors; }

template <>
PyTypeObject* class_type<BoolMatrix>() noexcept {
    // Matrices compare by value and can change, so hashing is switched off.
    return class_once<BoolMatrix>(kBoolMatrixDoc, {.construct = construct<kBoolMatrixDoc, new_matrix, Index, Bool>,
                                                   .methods = methods,
                                                   .repr = call_without_arguments<repr, Matrix>,
                                                   .compare = richcompare,
                                                   .hash = PyObject_HashNotImplemented});
}

}  // namespace vgn::py
