// The Python class NativeGradualMiner: construction, loading, mining and the getters.
#include <optional>
#include <string>

#include "types.hpp"
#include "core/miner.hpp"
#include "core/pool.hpp"

namespace vgn::py {

namespace {

constexpr const char* kMinerDoc =
    "NativeGradualMiner(min_support, num_threads=None, verbose=None)\n--\n\nMain Native-based gradual pattern miner";
constexpr const char* kLoadTransactionsDoc =
    "load_transactions($self, transactions, num_attributes)\n--\n\nLoad transaction data\n\n# Arguments\n"
    "* `transactions` - List of transaction vectors (each is a list of floats)\n"
    "* `num_attributes` - Number of attributes per transaction";
constexpr const char* kMineDoc =
    "mine($self)\n--\n\nMine closed frequent gradual patterns\n\n# Returns\nList of GradualPatternResult objects";
constexpr const char* kGetThresholdDoc = "get_threshold($self)\n--\n\nGet the computed threshold";
constexpr const char* kGetNumTransactionsDoc =
    "get_num_transactions($self)\n--\n\nGet the number of loaded transactions";
constexpr const char* kGetNumAttributesDoc = "get_num_attributes($self)\n--\n\nGet the number of attributes";

PyObject* miner_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guarded([&]() -> Result<Ref> {
        static const Signature signature = parse_signature(kMinerDoc);
        auto bound = bind(signature, args, kwargs);
        if (!bound) return fail(bound.error());
        auto min_support = to_f64((*bound)[0], "min_support");
        if (!min_support) return fail(min_support.error());
        std::optional<std::uint64_t> num_threads;
        if ((*bound)[1] != nullptr) {
            auto count = to_u64((*bound)[1], "num_threads");
            if (!count) return fail(count.error());
            num_threads = *count;
        }
        bool verbose = false;
        if ((*bound)[2] != nullptr) {
            auto flag = to_bool((*bound)[2], "verbose");
            if (!flag) return fail(flag.error());
            verbose = *flag;
        }
        // Only the first sizing in a process takes effect; a refusal is not an error.
        if (num_threads) (void)pool::configure(*num_threads);
        return wrap(type, make_miner_record(*min_support, verbose));
    });
}

// One row: any sequence of numbers except a str.
Status append_row(PyObject* object, std::vector<std::vector<double>>& rows) {
    if (PyUnicode_Check(object)) return fail(str_refused("a row of values"));
    if (!PySequence_Check(object)) return fail(wrong_type(object, "Sequence"));
    std::vector<double> row;
    row.reserve(capacity_hint(object));
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) return fail(python_error());
    while (Ref value = Ref::steal(PyIter_Next(iterator.get()))) {
        auto number = to_f64_value(value.get());
        if (!number) return fail(number.error());
        row.push_back(*number);
    }
    if (PyErr_Occurred() != nullptr) return fail(python_error());
    rows.push_back(std::move(row));
    return {};
}

Result<std::vector<std::vector<double>>> table_argument(PyObject* object) {
    if (PyUnicode_Check(object)) return fail(str_refused("a table of transactions"));
    if (!PySequence_Check(object)) return fail(wrong_type(object, "Sequence"));
    std::vector<std::vector<double>> rows;
    rows.reserve(capacity_hint(object));
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) return fail(python_error());
    while (Ref row = Ref::steal(PyIter_Next(iterator.get()))) {
        if (auto status = append_row(row.get(), rows); !status) return fail(status.error());
    }
    if (PyErr_Occurred() != nullptr) return fail(python_error());
    return rows;
}

PyObject* miner_load_transactions(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return call_exclusive<MinerRecord>(self, [&](MinerRecord& record) -> Result<Ref> {
        static const Signature signature = parse_signature(kLoadTransactionsDoc);
        auto bound = bind(signature, args, kwargs);
        if (!bound) return fail(bound.error());
        auto rows = table_argument((*bound)[0]);
        if (!rows) return fail(argument_error(rows.error(), "transactions"));
        auto num_attributes = to_u64((*bound)[1], "num_attributes");
        if (!num_attributes) return fail(num_attributes.error());
        flush_python_stdout();
        store_transactions(record, std::move(*rows), *num_attributes);
        return none();
    });
}

PyObject* miner_mine(PyObject* self, PyObject*) noexcept {
    return call_exclusive<MinerRecord>(self, [&](MinerRecord& record) -> Result<Ref> {
        flush_python_stdout();
        InterruptWatch watch;
        auto results = mine(record, check_signals);
        if (!results) return fail(results.error());
        auto list = checked(PyList_New(static_cast<Py_ssize_t>(results->size())));
        if (!list) return list;
        for (std::size_t i = 0; i < results->size(); ++i) {
            auto result = wrap_pattern_result(std::move((*results)[i]));
            if (!result) return result;
            PyList_SetItem(list->get(), static_cast<Py_ssize_t>(i), result->release());
        }
        return list;
    });
}

template <std::uint64_t MinerRecord::*Field>
PyObject* miner_getter(PyObject* self, PyObject*) noexcept {
    return call_shared<MinerRecord>(self, [&](const MinerRecord& record) -> Result<Ref> {
        return to_python(record.*Field);
    });
}

PyObject* miner_repr_slot(PyObject* self) noexcept {
    return call_shared<MinerRecord>(self, [&](const MinerRecord& record) -> Result<Ref> {
        return to_python(miner_repr(record));
    });
}

PyMethodDef miner_methods[] = {
    {"load_transactions", as_method(miner_load_transactions), METH_VARARGS | METH_KEYWORDS, kLoadTransactionsDoc},
    {"mine", as_method(miner_mine), METH_NOARGS, kMineDoc},
    {"get_threshold", as_method(miner_getter<&MinerRecord::threshold>), METH_NOARGS, kGetThresholdDoc},
    {"get_num_transactions", as_method(miner_getter<&MinerRecord::num_transactions>), METH_NOARGS,
     kGetNumTransactionsDoc},
    {"get_num_attributes", as_method(miner_getter<&MinerRecord::num_attributes>), METH_NOARGS,
     kGetNumAttributesDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject* miner_type() noexcept {
    static PyObject* type = nullptr;  // process-wide, never released
    return cached_type(type, [] {
        return create_type("NativeGradualMiner", static_cast<int>(sizeof(Box<MinerRecord>)),
                           {
                               {Py_tp_doc, const_cast<char*>(kMinerDoc)},
                               {Py_tp_new, reinterpret_cast<void*>(miner_new)},
                               {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<MinerRecord>)},
                               {Py_tp_methods, miner_methods},
                               {Py_tp_repr, reinterpret_cast<void*>(miner_repr_slot)},
                           });
    });
}

}  // namespace vgn::py
