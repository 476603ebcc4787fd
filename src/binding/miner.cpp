// The Python class NativeGradualMiner: construction, loading, mining and the getters.
#include <functional>
#include <optional>
#include <vector>

#include "binding/found_patterns.hpp"
#include "binding/framework/calls.hpp"
#include "binding/framework/convert.hpp"
#include "binding/framework/interrupt.hpp"
#include "binding/framework/progress.hpp"
#include "binding/framework/stdout.hpp"
#include "binding/framework/table.hpp"
#include "binding/module.hpp"
#include "core/runtime/pool.hpp"
#include "core/search/miner.hpp"

namespace vgn::py {

namespace {

constexpr char kMinerDoc[] =
    "NativeGradualMiner(min_support, num_threads=None, verbose=None)\n--\n\nMain Native-based gradual pattern miner";
constexpr char kLoadTransactionsDoc[] =
    "load_transactions($self, transactions, num_attributes)\n--\n\nLoad transaction data\n\n# Arguments\n"
    "* `transactions` - List of transaction vectors (each is a list of floats)\n"
    "* `num_attributes` - Number of attributes per transaction";
constexpr char kMineDoc[] =
    "mine($self)\n--\n\nMine closed frequent gradual patterns\n\n# Returns\nList of GradualPatternResult objects";
constexpr char kMineReportingDoc[] =
    "_mine($self, progress, strict=False, concordance=False, engine=None, max_patterns=None, arrays=False)\n--\n\n"
    "Like mine(), "
    "calling progress(candidates, "
    "patterns) about every 100 ms while it runs (progress may be None); an exception from progress stops mining. "
    "With strict=True a pair of rows moves a column only when its values differ: ties and NaN count "
    "neither way. With concordance=True it returns (results, counts): counts[i] is the number of ordered "
    "pairs of distinct rows along which every item of results[i] holds. engine is 'auto', 'relations' or "
    "'orders'; None takes the process default (_set_engine). Unlike mine(), it lets other threads run while it "
    "searches, taking the interpreter lock back only to look for signals and to call progress. With max_patterns, "
    "recording one pattern more than it raises _PatternLimitReached (a RuntimeError) saying how far the search got. "
    "With arrays=True it returns (codes, offsets, supports, counts) instead, with no object per pattern: "
    "pattern i holds the item codes codes[offsets[i]:offsets[i + 1]] (array.array('I'); offsets is an "
    "array.array('Q') of one entry more than there are patterns, starting at 0) and has support supports[i] "
    "(array.array('Q')); counts is the array.array('Q') of its concordant pairs with concordance=True, else None";
constexpr char kGetThresholdDoc[] = "get_threshold($self)\n--\n\nGet the computed threshold";
constexpr char kGetNumTransactionsDoc[] = "get_num_transactions($self)\n--\n\nGet the number of loaded transactions";
constexpr char kGetNumAttributesDoc[] = "get_num_attributes($self)\n--\n\nGet the number of attributes";

using Miner = Shared<MinerRecord>;
using MinerToChange = Exclusive<MinerRecord>;

Result<Ref> new_miner(PyTypeObject* type, double min_support, std::optional<std::uint64_t> num_threads,
                      std::optional<bool> verbose) {
    // Only the first sizing in a process takes effect; a refusal is not an error.
    if (num_threads) (void)pool::configure(*num_threads);
    return wrap(type, make_miner_record(min_support, verbose.value_or(false)));
}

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
    InterruptWatch watch;
    auto results = mine(record, current_engine(), kCheckSignals);
    if (!results) return fail(std::move(results.error()));
    return result_objects(*results);
}

// _mine(), the front end's: mines without the interpreter lock, so that other Python
// threads run meanwhile. The lock is taken back at each poll of the search (about every
// 50 ms, on the calling thread) to look for Ctrl-C and to call the progress callback; the
// record stays held for writing by the call (a second call on it is refused), and the
// results become Python objects once the lock is back. With `concordance`, (results,
// concordant pairs of each); with `arrays`, flat arrays instead of objects.
Result<Ref> mine_reporting(MinerRecord& record, Ref progress, std::optional<bool> strict,
                           std::optional<bool> concordance, std::optional<Engine> engine,
                           std::optional<std::uint64_t> max_patterns, std::optional<bool> arrays) {
    ProgressReport report(std::move(progress));
    if (max_patterns) report.counters().max_patterns = *max_patterns;
    const Engine setting = engine.value_or(current_engine());
    const bool counting = concordance.value_or(false);
    flush_python_stdout();
    InterruptWatch watch;
    std::vector<std::uint64_t> counts;
    auto results = [&] {
        WithoutInterpreterLock unlocked;
        const std::function<Status()> report_progress = [&report] { return report.poll(); };
        const std::function<Status()> poll = [&] { return unlocked.poll(report_progress); };
        return mine(record, setting, poll, &report.counters(), strict.value_or(false), counting ? &counts : nullptr);
    }();
    if (!results) return fail(std::move(results.error()));
    if (arrays.value_or(false)) return found_arrays(std::move(*results), counting ? &counts : nullptr);
    auto objects = result_objects(*results);
    if (!objects || !counting) return objects;
    return to_tuple(std::move(*objects), counts);
}

template <std::uint64_t MinerRecord::*Field>
Result<Ref> field(const MinerRecord& record) {
    return to_python(record.*Field);
}

Result<Ref> repr(const MinerRecord& record) { return to_python(miner_repr(record)); }

PyMethodDef methods[] = {
    method_entry<kLoadTransactionsDoc, load_transactions, MinerToChange, Table, Index>(),
    method_entry<kMineDoc, mine_patterns, MinerToChange>(),
    method_entry<kMineReportingDoc, mine_reporting, MinerToChange, CallableOrNone, Bool, Bool, EngineName, Index, Bool>(),
    method_entry<kGetThresholdDoc, field<&MinerRecord::threshold>, Miner>(),
    method_entry<kGetNumTransactionsDoc, field<&MinerRecord::num_transactions>, Miner>(),
    method_entry<kGetNumAttributesDoc, field<&MinerRecord::num_attributes>, Miner>(),
    kEndOfMethods,
};

}  // namespace

template <>
PyTypeObject* class_type<MinerRecord>() noexcept {
    return class_once<MinerRecord>(kMinerDoc, {.construct = construct<kMinerDoc, new_miner, Float, Index, Bool>,
                                               .methods = methods,
                                               .repr = call_without_arguments<repr, Miner>});
}

}  // namespace vgn::py
