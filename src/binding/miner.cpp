// The Python class NativeGradualMiner: construction, loading, mining and the getters.
#include <optional>

#include "binding/found_patterns.hpp"
#include "binding/framework/calls.hpp"
#include "binding/framework/convert.hpp"
#include "binding/framework/interrupt.hpp"
#include "binding/framework/stdout.hpp"
#include "binding/rows.hpp"
#include "binding/module.hpp"
#include "core/runtime/pool.hpp"
#include "core/table/miner.hpp"

namespace vgn::py {

namespace {

// Presents a MinerRecord as a Python class. The constructor makes the record, load_transactions
// fills it, mine works on it, and the getters read single fields. Loading and mining ask for
// exclusive access to the record, while the getters and repr share it. Failures of the core come
// back as Result errors and are passed on as the error of the call.
constexpr char kMinerDoc[] =
    "NativeGradualMiner(min_support, num_threads=None, verbose=None)\n--\n\nMain Native-based gradual pattern miner";
constexpr char kLoadTransactionsDoc[] =
    "load_transactions($self, transactions, num_attributes)\n--\n\nLoad transaction data\n\n# Arguments\n"
    "* `transactions` - List of transaction vectors (each is a list of floats)\n"
    "* `num_attributes` - Number of attributes per transaction";
constexpr char kMineDoc[] =
    "mine($self)\n--\n\nMine closed frequent gradual patterns\n\n# Returns\nList of GradualPatternResult objects";
constexpr char kGetThresholdDoc[] = "get_threshold($self)\n--\n\nGet the computed threshold";
constexpr char kGetNumTransactionsDoc[] = "get_num_transactions($self)\n--\n\nGet the number of loaded transactions";
constexpr char kGetNumAttributesDoc[] = "get_num_attributes($self)\n--\n\nGet the number of attributes";

using Miner = Shared<MinerRecord>;
using MinerToChange = Exclusive<MinerRecord>;

Result<Ref> new_miner(PyTypeObject* type, double min_support, std::optional<std::uint64_t> num_threads,
                      std::optional<bool> verbose) {
    // Only the first sizing in a process takes effect; a refusal is not an error.
    if (num_threads) (void)pool::configure(*num_threads);
    // An omitted verbose counts as false.
    return wrap(type, make_miner_record(min_support, verbose.value_or(false)));
}

// The table has been converted before this runs, so a malformed one fails without touching the
// record; the rows are then moved into the store rather than copied.
Result<Ref> load_transactions(MinerRecord& record, LoadedRows rows, std::uint64_t num_attributes) {
    flush_python_stdout();
    if (auto stored = store_transactions(record, std::move(rows), num_attributes); !stored) {
        return fail(std::move(stored.error()));
    }
    return none();
}

// The public mine(): the interpreter lock held throughout, as its contract says, Ctrl-C
// polled on the calling thread.
Result<Ref> mine_patterns(MinerRecord& record) {
    flush_python_stdout();
    // The watch has to exist before mining starts and outlive it, because the poll hook finds a
    // Ctrl-C recorded by the C handler only while a watch lives.
    InterruptWatch watch;
    auto results = mine(record, kCheckSignals);
    // A KeyboardInterrupt raised by a poll leaves through this same path, so an interrupted run
    // returns an error and no partial list.
    if (!results) return fail(std::move(results.error()));
    return result_objects(*results);
}

// The member pointer is a template argument, so each getter is its own function with the plain
// signature that method_entry takes. It accepts 64-bit unsigned members only.
template <std::uint64_t MinerRecord::*Field>
Result<Ref> field(const MinerRecord& record) {
    return to_python(record.*Field);
}

Result<Ref> repr(const MinerRecord& record) { return to_python(miner_repr(record)); }

// The end marker must stay last: the interpreter walks a type's method table until it meets that
// entry.
PyMethodDef methods[] = {
    method_entry<kLoadTransactionsDoc, load_transactions, MinerToChange, Table, Index>(),
    method_entry<kMineDoc, mine_patterns, MinerToChange>(),
    method_entry<kGetThresholdDoc, field<&MinerRecord::threshold>, Miner>(),
    method_entry<kGetNumTransactionsDoc, field<&MinerRecord::num_transactions>, Miner>(),
    method_entry<kGetNumAttributesDoc, field<&MinerRecord::num_attributes>, Miner>(),
    kEndOfMethods,
};

}  // namespace

// This specialization is what register_class looks up for MinerRecord; a null result is treated
// there as a failed class.
template <>
PyTypeObject* class_type<MinerRecord>() noexcept {
    // kMinerDoc is used twice, as the text of the class and as the signature the constructor is
    // built with, so changing its first line affects both.
    return class_once<MinerRecord>(kMinerDoc, {.construct = construct<kMinerDoc, new_miner, Float, Index, Bool>,
                                               .methods = methods,
                                               .repr = call_without_arguments<repr, Miner>});
}

}  // namespace vgn::py
