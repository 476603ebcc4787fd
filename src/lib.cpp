// The module entry point and registration, the BoolMatrix class and the path-length functions.
#include "native_bindings.hpp"
#include "native_matrix.hpp"
#include "native_paths_parallel.hpp"
#include "native_python.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace vgn::py {

namespace {

// ---- BoolMatrix -------------------------------------------------------------

constexpr const char* kBoolMatrixDoc =
    "BoolMatrix(size, fill=None)\n--\n\nBoolean square matrix optimized for gradual pattern mining";
// The signature in these strings is more than help text: the functions that take keywords pass
// their string to parse_signature and bind by the result. Renaming, reordering or adding a
// parameter changes what Python callers may pass, and the slot indexes in the matching function
// must move with it. Here row is slot 0 and col is slot 1.
constexpr const char* kGetDoc = "get($self, row, col)\n--\n\nGet value at [row, col]";
constexpr const char* kSetDoc = "set($self, row, col, value)\n--\n\nSet value at [row, col]";
constexpr const char* kIsNullRowDoc = "is_null_row($self, row)\n--\n\nCheck if row has no True values";
constexpr const char* kBitwiseAndDoc =
    "bitwise_and($self, other)\n--\n\nCompute bitwise AND with another matrix (returns new matrix)";
constexpr const char* kBitwiseAndInplaceDoc =
    "bitwise_and_inplace($self, other)\n--\n\nCompute bitwise AND in-place";
constexpr const char* kCopyDoc = "copy($self)\n--\n\nCreate a deep copy";
constexpr const char* kGetSizeDoc = "get_size($self)\n--\n\nGet the size of the matrix";
constexpr const char* kDetectShortCyclesDoc =
    "detect_short_cycles($self)\n--\n\nDetect short cycles (i,j and j,i both true)";

using MatrixBox = Box<BoolMatrix>;

Result<Ref> wrap_matrix(BoolMatrix matrix) {
    PyTypeObject* type = bool_matrix_type();
    if (type == nullptr) return fail(python_error());
    return wrap(type, std::move(matrix));
}

// A matrix argument, held with shared access for as long as the result lives.
struct MatrixArgument {
    SharedAccess access;
    // Refers to the value inside the Python object, not to a copy, so this struct must not outlive
    // that object. The callers here keep it as a local while the Python arguments are still in
    // place.
    const BoolMatrix& matrix;
};

// Checks the type first and takes the access second, since the access state lives inside the box
// that the type check hands back. A failure in either step comes back as an error and leaves
// nothing held.
Result<MatrixArgument> matrix_argument(PyObject* object, const char* name) {
    auto box = to_instance<BoolMatrix>(object, bool_matrix_type(), "BoolMatrix", name);
    if (!box) return fail(box.error());
    auto access = SharedAccess::acquire((*box)->access);
    if (!access) return fail(access.error());
    return MatrixArgument{std::move(*access), (*box)->value};
}

// Arguments are bound, converted and turned into a matrix before a Python object is made. A bad
// size or fill therefore fails without leaving a half-built instance behind.
PyObject* bool_matrix_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guarded([&]() -> Result<Ref> {
        static const Signature signature = parse_signature(kBoolMatrixDoc);
        auto bound = bind(signature, args, kwargs);
        if (!bound) return fail(bound.error());
        auto size = to_u64((*bound)[0], "size");
        if (!size) return fail(size.error());
        bool fill = false;
        if ((*bound)[1] != nullptr) {
            auto value = to_bool((*bound)[1], "fill");
            if (!value) return fail(value.error());
            fill = *value;
        }
        auto matrix = make_bool_matrix(*size, fill);
        if (!matrix) return fail(matrix.error());
        // Uses the type Python passed in rather than bool_matrix_type(), so the instance has the
        // type that was called.
        return wrap(type, std::move(*matrix));
    });
}

PyObject* bool_matrix_get(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    // The whole body runs inside call_shared, so the shared hold covers argument conversion as
    // well as the read.
    return call_shared<BoolMatrix>(self, [&](const BoolMatrix& matrix) -> Result<Ref> {
        static const Signature signature = parse_signature(kGetDoc);
        auto bound = bind(signature, args, kwargs);
        if (!bound) return fail(bound.error());
        auto row = to_u64((*bound)[0], "row");
        if (!row) return fail(row.error());
        auto col = to_u64((*bound)[1], "col");
        if (!col) return fail(col.error());
        auto value = matrix_get(matrix, *row, *col);
        if (!value) return fail(value.error());
        return to_python(*value);
    });
}

PyObject* bool_matrix_set(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    // A write needs the exclusive hold. All three arguments are converted before matrix_set runs,
    // so a wrong type in `value` cannot leave a changed cell behind.
    return call_exclusive<BoolMatrix>(self, [&](BoolMatrix& matrix) -> Result<Ref> {
        static const Signature signature = parse_signature(kSetDoc);
        auto bound = bind(signature, args, kwargs);
        if (!bound) return fail(bound.error());
        auto row = to_u64((*bound)[0], "row");
        if (!row) return fail(row.error());
        auto col = to_u64((*bound)[1], "col");
        if (!col) return fail(col.error());
        auto value = to_bool((*bound)[2], "value");
        if (!value) return fail(value.error());
        if (auto status = matrix_set(matrix, *row, *col, *value); !status) return fail(status.error());
        return none();
    });
}

PyObject* bool_matrix_is_null_row(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return call_shared<BoolMatrix>(self, [&](const BoolMatrix& matrix) -> Result<Ref> {
        static const Signature signature = parse_signature(kIsNullRowDoc);
        auto bound = bind(signature, args, kwargs);
        if (!bound) return fail(bound.error());
        auto row = to_u64((*bound)[0], "row");
        if (!row) return fail(row.error());
        auto value = is_null_row(matrix, *row);
        if (!value) return fail(value.error());
        return to_python(*value);
    });
}

PyObject* bool_matrix_bitwise_and(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return call_shared<BoolMatrix>(self, [&](const BoolMatrix& matrix) -> Result<Ref> {
        static const Signature signature = parse_signature(kBitwiseAndDoc);
        auto bound = bind(signature, args, kwargs);
        if (!bound) return fail(bound.error());
        auto other = matrix_argument((*bound)[0], "other");
        if (!other) return fail(other.error());
        auto result = bitwise_and(matrix, other->matrix);
        if (!result) return fail(result.error());
        return wrap_matrix(std::move(*result));
    });
}

PyObject* bool_matrix_bitwise_and_inplace(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    // The receiver is taken exclusively first and `other` shared afterwards. Both holds last until
    // the body returns, which keeps the operands fixed while the cells are combined.
    return call_exclusive<BoolMatrix>(self, [&](BoolMatrix& matrix) -> Result<Ref> {
        static const Signature signature = parse_signature(kBitwiseAndInplaceDoc);
        auto bound = bind(signature, args, kwargs);
        if (!bound) return fail(bound.error());
        // With `other` being the receiver itself this is refused: the receiver is held exclusively.
        auto other = matrix_argument((*bound)[0], "other");
        if (!other) return fail(other.error());
        if (auto status = bitwise_and_inplace(matrix, other->matrix); !status) return fail(status.error());
        return none();
    });
}

PyObject* bool_matrix_copy(PyObject* self, PyObject*) noexcept {
    return call_shared<BoolMatrix>(self, [&](const BoolMatrix& matrix) -> Result<Ref> {
        return wrap_matrix(BoolMatrix{matrix.cells, matrix.size});
    });
}

PyObject* bool_matrix_get_size(PyObject* self, PyObject*) noexcept {
    return call_shared<BoolMatrix>(self, [&](const BoolMatrix& matrix) -> Result<Ref> {
        return to_python(matrix.size);
    });
}

PyObject* bool_matrix_detect_short_cycles(PyObject* self, PyObject*) noexcept {
    return call_shared<BoolMatrix>(self, [&](const BoolMatrix& matrix) -> Result<Ref> {
        return to_python(detect_short_cycles(matrix));
    });
}

// Pickling goes through the constructor and a state check, so a crafted pickle
// cannot build a matrix whose storage breaks its invariants.
PyObject* bool_matrix_reduce(PyObject* self, PyObject*) noexcept {
    return call_shared<BoolMatrix>(self, [&](const BoolMatrix& matrix) -> Result<Ref> {
        auto size = to_python(matrix.size);
        if (!size) return size;
        // The cells travel as raw bytes, one per cell, so a matrix of size 3 gives a bytes object
        // of length 9. PyBytes_FromStringAndSize copies them, so the result stays valid after the
        // shared hold ends.
        auto cells = checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(matrix.cells.data()),
                                                       static_cast<Py_ssize_t>(matrix.cells.size())));
        if (!cells) return cells;
        // The format builds (type, (size,), cells). Unpickling calls the type with the size alone,
        // which gives an all-false matrix of the right dimensions, and then passes the bytes to
        // __setstate__. Each O adds a reference, so the local Refs can still drop theirs.
        return checked(Py_BuildValue("(O(O)O)", reinterpret_cast<PyObject*>(Py_TYPE(self)), size->get(), cells->get()));
    });
}

PyObject* bool_matrix_setstate(PyObject* self, PyObject* state) noexcept {
    return call_exclusive<BoolMatrix>(self, [&](BoolMatrix& matrix) -> Result<Ref> {
        if (!PyBytes_Check(state)) return fail(argument_error(wrong_type(state, "bytes"), "state"));
        char* data = nullptr;
        Py_ssize_t length = 0;
        // On success `data` points into the buffer of the bytes object itself, so it is valid only
        // while `state` is alive and must not be freed.
        if (PyBytes_AsStringAndSize(state, &data, &length) != 0) return fail(python_error());
        // The matrix keeps the size it was constructed with, so the state has to match it exactly.
        // A matrix of size 2 accepts four bytes and refuses three or five.
        if (static_cast<std::uint64_t>(length) != matrix.cells.size()) {
            return fail(ErrorKind::ValueError, "BoolMatrix state must hold size * size cells");
        }
        // Every byte is checked before the first one is copied. Copying inside this loop would
        // leave the matrix half overwritten when a later byte turns out to be bad.
        for (Py_ssize_t k = 0; k < length; ++k) {
            if (data[k] != 0 && data[k] != 1) return fail(ErrorKind::ValueError, "BoolMatrix state cells must be 0 or 1");
        }
        std::copy(data, data + length, matrix.cells.begin());
        return none();
    });
}

PyObject* bool_matrix_repr(PyObject* self) noexcept {
    return call_shared<BoolMatrix>(self, [&](const BoolMatrix& matrix) -> Result<Ref> {
        return to_python("BoolMatrix(size=" + std::to_string(matrix.size) + ")");
    });
}

PyObject* bool_matrix_richcompare(PyObject* self, PyObject* other, int op) noexcept {
    PyTypeObject* type = bool_matrix_type();
    if (type == nullptr) return nullptr;
    // NotImplemented, unlike False or an error, lets Python try the other operand and then fall
    // back to its defaults: == with a foreign object becomes an identity comparison, and < raises
    // TypeError. The check comes before any access is taken.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, type)) Py_RETURN_NOTIMPLEMENTED;
    return call_shared<BoolMatrix>(self, [&](const BoolMatrix& matrix) -> Result<Ref> {
        auto right = matrix_argument(other, "other");
        if (!right) return fail(right.error());
        const bool equal = matrices_equal(matrix, right->matrix);
        return to_python(op == Py_EQ ? equal : !equal);
    });
}

// The flags have to match how each function reads its arguments: the keyword forms receive args
// and kwargs, METH_NOARGS passes a null second argument, and METH_O hands __setstate__ its single
// argument directly. The array needs static storage because the type keeps pointing at its
// entries, and the all-null entry marks its end.
PyMethodDef bool_matrix_methods[] = {
    {"get", as_method(bool_matrix_get), METH_VARARGS | METH_KEYWORDS, kGetDoc},
    {"set", as_method(bool_matrix_set), METH_VARARGS | METH_KEYWORDS, kSetDoc},
    {"is_null_row", as_method(bool_matrix_is_null_row), METH_VARARGS | METH_KEYWORDS, kIsNullRowDoc},
    {"bitwise_and", as_method(bool_matrix_bitwise_and), METH_VARARGS | METH_KEYWORDS, kBitwiseAndDoc},
    {"bitwise_and_inplace", as_method(bool_matrix_bitwise_and_inplace), METH_VARARGS | METH_KEYWORDS,
     kBitwiseAndInplaceDoc},
    {"copy", as_method(bool_matrix_copy), METH_NOARGS, kCopyDoc},
    {"get_size", as_method(bool_matrix_get_size), METH_NOARGS, kGetSizeDoc},
    {"detect_short_cycles", as_method(bool_matrix_detect_short_cycles), METH_NOARGS, kDetectShortCyclesDoc},
    {"__reduce__", as_method(bool_matrix_reduce), METH_NOARGS, "__reduce__($self)\n--\n\nPickle support"},
    {"__setstate__", as_method(bool_matrix_setstate), METH_O, "__setstate__($self, state)\n--\n\nRestore pickled cells"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- Path-length functions --------------------------------------------------

constexpr const char* kComputePathLengthsDoc =
    "compute_path_lengths(matrix)\n--\n\nCompute path lengths for each node in the matrix\n\n"
    "Uses memoized DFS to find the longest path from each transaction node.";
constexpr const char* kComputePathLengthsParallelDoc =
    "compute_path_lengths_parallel(matrix, num_threads=None)\n--\n\n"
    "Compute path lengths in parallel (for large matrices)\n\n"
    "Uses Workpool for parallel computation when beneficial (size > threshold).";
constexpr const char* kComputeGradualSupportDoc =
    "compute_gradual_support(matrix)\n--\n\nCompute gradual support (longest path length)";
constexpr const char* kComputeGradualSupportParallelDoc =
    "compute_gradual_support_parallel(matrix, num_threads=None)\n--\n\nCompute gradual support with parallel processing";

// Binds (matrix) or (matrix, num_threads) and runs `compute` on the matrix.
template <class Compute>
PyObject* call_with_matrix(const Signature& signature, PyObject* args, PyObject* kwargs, Compute&& compute) noexcept {
    return guarded([&]() -> Result<Ref> {
        auto bound = bind(signature, args, kwargs);
        if (!bound) return fail(bound.error());
        auto matrix = matrix_argument((*bound)[0], "matrix");
        if (!matrix) return fail(matrix.error());
        std::optional<std::uint64_t> num_threads;
        // The size test has to come first, because with a (matrix) signature there is no slot 1 to
        // read. An empty optional tells `compute` that the caller named no thread count; passing 4
        // gives an optional holding 4.
        if (bound->size() > 1 && (*bound)[1] != nullptr) {
            auto count = to_u64((*bound)[1], "num_threads");
            if (!count) return fail(count.error());
            num_threads = *count;
        }
        return compute(matrix->matrix, num_threads);
    });
}

Result<Ref> lengths_to_python(Result<std::vector<std::uint64_t>> lengths) {
    if (!lengths) return fail(lengths.error());
    return to_python_list(*lengths);
}

Result<Ref> support_to_python(Result<std::uint64_t> support) {
    if (!support) return fail(support.error());
    return to_python(*support);
}

PyObject* py_compute_path_lengths(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    static const Signature signature = parse_signature(kComputePathLengthsDoc);
    // The lambda ignores its second parameter: this signature has one slot, so the optional is
    // always empty here.
    return call_with_matrix(signature, args, kwargs, [](const BoolMatrix& matrix, std::optional<std::uint64_t>) {
        return lengths_to_python(compute_path_lengths(matrix));
    });
}

PyObject* py_compute_path_lengths_parallel(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    static const Signature signature = parse_signature(kComputePathLengthsParallelDoc);
    // Hands the optional on unresolved, so choosing a thread count when none was given is left to
    // compute_path_lengths_parallel.
    return call_with_matrix(signature, args, kwargs, [](const BoolMatrix& matrix, std::optional<std::uint64_t> threads) {
        return lengths_to_python(compute_path_lengths_parallel(matrix, threads));
    });
}

PyObject* py_compute_gradual_support(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    static const Signature signature = parse_signature(kComputeGradualSupportDoc);
    return call_with_matrix(signature, args, kwargs, [](const BoolMatrix& matrix, std::optional<std::uint64_t>) {
        return support_to_python(compute_gradual_support(matrix));
    });
}

PyObject* py_compute_gradual_support_parallel(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    static const Signature signature = parse_signature(kComputeGradualSupportParallelDoc);
    return call_with_matrix(signature, args, kwargs, [](const BoolMatrix& matrix, std::optional<std::uint64_t> threads) {
        return support_to_python(compute_gradual_support_parallel(matrix, threads));
    });
}

// Unlike the method table above, this array has no null end marker: initialize_module walks it
// with a range-based for, which knows its length. It must not be handed to an API that searches
// for the marker. The function objects keep pointers to these entries, so the array needs static
// storage.
PyMethodDef path_functions[] = {
    {"compute_path_lengths", as_method(py_compute_path_lengths), METH_VARARGS | METH_KEYWORDS,
     kComputePathLengthsDoc},
    {"compute_path_lengths_parallel", as_method(py_compute_path_lengths_parallel), METH_VARARGS | METH_KEYWORDS,
     kComputePathLengthsParallelDoc},
    {"compute_gradual_support", as_method(py_compute_gradual_support), METH_VARARGS | METH_KEYWORDS,
     kComputeGradualSupportDoc},
    {"compute_gradual_support_parallel", as_method(py_compute_gradual_support_parallel), METH_VARARGS | METH_KEYWORDS,
     kComputeGradualSupportParallelDoc},
};

// ---- Module -------------------------------------------------------------------

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    kModuleName,
    "Python module for Native-accelerated gradual pattern mining",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Set once the first initialisation has succeeded; never emptied.
PyObject* cached_module = nullptr;

// Appends `name` to __all__ (creating it on first use), then sets the attribute.
Status add_to_module(PyObject* module, const char* name, PyObject* object) {
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(python_error());
        // The AttributeError has been dealt with and must be cleared, or it would still be pending
        // when the next API calls run and when initialisation returns.
        PyErr_Clear();
        all = Ref::steal(PyList_New(0));
        if (!all) return fail(python_error());
        if (PyObject_SetAttrString(module, "__all__", all.get()) != 0) return fail(python_error());
    }
    Ref text = Ref::steal(PyUnicode_FromString(name));
    if (!text || PyList_Append(all.get(), text.get()) != 0) return fail(python_error());
    if (PyObject_SetAttrString(module, name, object) != 0) return fail(python_error());
    return {};
}

Status register_class(PyObject* module, const char* name, PyTypeObject* (*type_object)()) {
    PyTypeObject* type = type_object();
    if (type == nullptr) {
        // The pending error is taken out first because building the RuntimeError calls into
        // Python, which must not be done with an exception set. It is attached again below as the
        // cause.
        PendingError cause = take_pending_error();
        const std::string message = std::string("An error occurred while initializing class ") + name;
        Ref error = Ref::steal(PyObject_CallFunction(PyExc_RuntimeError, "s", message.c_str()));
        if (!error) return fail(python_error());
        // PyException_SetCause takes over the reference to the cause.
        if (cause.value) PyException_SetCause(error.get(), cause.value.release());
        PyErr_SetObject(PyExc_RuntimeError, error.get());
        return fail(python_error());
    }
    return add_to_module(module, name, reinterpret_cast<PyObject*>(type));
}

Status register_function(PyObject* module, PyMethodDef* definition) {
    Ref module_name = Ref::steal(PyUnicode_FromString(kModuleName));
    if (!module_name) return fail(python_error());
    // The function is bound to the module as its self argument, and kModuleName becomes its
    // __module__. The definition is stored by pointer, not copied.
    Ref function = Ref::steal(PyCFunction_NewEx(definition, module, module_name.get()));
    if (!function) return fail(python_error());
    Ref name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) return fail(python_error());
    // The UTF-8 buffer belongs to the string object, so `name` has to stay alive until
    // add_to_module has used it.
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), nullptr);
    if (text == nullptr) return fail(python_error());
    return add_to_module(module, text, function.get());
}

// The order of registration is the order of __all__: BoolMatrix, then the path functions, then the
// remaining classes. The first failure stops the run and its error is returned.
Status initialize_module(PyObject* module) {
    if (auto status = register_class(module, "BoolMatrix", bool_matrix_type); !status) return status;
    for (PyMethodDef& definition : path_functions) {
        if (auto status = register_function(module, &definition); !status) return status;
    }
    const std::pair<const char*, PyTypeObject* (*)()> classes[] = {
        {"NativeGradualMiner", miner_type},
        {"GradualItem", gradual_item_type},
        {"Variation", variation_type},
        {"GradualPatternResult", pattern_result_type},
    };
    for (const auto& [name, type_object] : classes) {
        if (auto status = register_class(module, name, type_object); !status) return status;
    }
    return {};
}

}  // namespace

// Returns null with a Python error pending when creation fails, which is why callers test the
// pointer before use. The result is a borrowed pointer to the process-wide type, and callers must
// not release it.
PyTypeObject* bool_matrix_type() noexcept {
    static PyObject* type = nullptr;  // process-wide, never released
    return cached_type(type, [] {
        // The basic size covers the whole box, so the matrix and its access state sit inside the
        // Python object, and box_dealloc has to match that layout. Matrices compare by content and
        // can be changed in place, so hashing is switched off: a hash taken from the cells would
        // go stale inside a dict.
        return create_type("BoolMatrix", static_cast<int>(sizeof(MatrixBox)),
                           {
                               {Py_tp_doc, const_cast<char*>(kBoolMatrixDoc)},
                               {Py_tp_new, reinterpret_cast<void*>(bool_matrix_new)},
                               {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<BoolMatrix>)},
                               {Py_tp_methods, bool_matrix_methods},
                               {Py_tp_repr, reinterpret_cast<void*>(bool_matrix_repr)},
                               {Py_tp_richcompare, reinterpret_cast<void*>(bool_matrix_richcompare)},
                               {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
                           });
    });
}

}  // namespace vgn::py

// Python finds this function by name: PyInit_ followed by the module's import name, with C linkage
// and default visibility. Renaming only one side breaks the import. `guarded` turns the Result
// into the pointer or the null that the import machinery expects.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_vantor_gradual_native() {
    using namespace vgn::py;
    return guarded([]() -> vgn::Result<Ref> {
        if (cached_module != nullptr) return Ref::borrow(cached_module);
        auto module = checked(PyModule_Create2(&module_definition, 1013));
        if (!module) return module;
        // On failure the half-filled module is dropped with its Ref and cached_module stays null,
        // so a later initialisation starts again from a new module.
        if (auto status = initialize_module(module->get()); !status) return vgn::fail(status.error());
        // The package version (set by the build from pyproject.toml), kept out of __all__.
        if (PyModule_AddStringConstant(module->get(), "__version__", VGN_VERSION) != 0) {
            return vgn::fail(python_error());
        }
        // Copying the Ref and releasing the copy gives the cache a reference of its own, while
        // `module` still owns the one returned to Python. This comes last, so the cache never
        // holds a module whose setup failed.
        cached_module = Ref(*module).release();
        return module;
    });
}
