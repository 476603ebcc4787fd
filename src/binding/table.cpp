// The Python class _Table over the core's prepared table: mining at a threshold, the
// measures of given patterns, and the search a split run starts from.
#include "binding/table.hpp"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "binding/found_patterns.hpp"
#include "binding/framework/arrays.hpp"
#include "binding/framework/calls.hpp"
#include "binding/framework/convert.hpp"
#include "binding/framework/errors.hpp"
#include "binding/framework/interrupt.hpp"
#include "binding/progress.hpp"
#include "binding/framework/stdout.hpp"
#include "binding/rows.hpp"
#include "binding/module.hpp"
#include "binding/split_search.hpp"
#include "core/measures/relation_statistics.hpp"
#include "core/runtime/pool.hpp"
#include "core/table/miner.hpp"

namespace vgn::py {

namespace {

// Binds the core's table to Python: converts arguments, runs the work with the interpreter lock
// released, and builds Python arrays, lists and tuples once the lock is held again. The method
// table near the end ties each docstring to a function and to the converters of its arguments.
// Most measures pass through one helper that bounds the threads, watches for Ctrl-C and fetches
// the engine's index before running the core function. Mining asks for the table exclusively,
// while the measures share it. Failures travel back as Result values and are passed on before any
// output is built.
constexpr char kTableDoc[] =
    "_Table(transactions, num_attributes, strict=None, groups=None)\n--\n\n"
    "A table of at least 2 rows converted once, read strictly (a tie or a NaN moves a column\n"
    "neither way) when strict is True. With groups (one whole number per row, a sequence or\n"
    "a buffer of 4- or 8-byte unsigned integers), two rows are compared only when their\n"
    "groups are the same. Each engine's index is built the first time a call\n"
    "asks for it. Every engine argument is 'auto' (the default), 'relations' or 'orders':\n"
    "how pairs and supports are counted; the results are the same. Every threads argument bounds the\n"
    "worker threads of the call's parallel loops, the calling thread included (None: the whole\n"
    "pool; 0: every CPU this process may run on; never more than the pool has); the results are\n"
    "the same on every count";
// CPython takes the text before the "--" line as the method's signature, so that layout must stay
// as it is. For the arrays it describes, codes [0, 2, 1] with offsets [0, 2, 3] are two patterns,
// [0, 2] and [1]: the last offset equals the number of codes.
constexpr char kMineDoc[] =
    "mine($self, threshold, engine='auto', progress=None, verbose=False, concordance=False, max_patterns=None, "
    "threads=None)\n--\n\n"
    "The closed patterns of at least `threshold` rows, in the search's order, as (codes, offsets,\n"
    "supports, counts): pattern i holds the item codes codes[offsets[i]:offsets[i + 1]]\n"
    "(array.array('I'); offsets is an array.array('Q') of one entry more than there are patterns,\n"
    "starting at 0) and has support supports[i] (array.array('Q')); counts is the array.array('Q')\n"
    "of its concordant pairs with concordance=True, else None. Other threads run meanwhile; the\n"
    "interpreter lock is taken back to look for signals and to call progress(candidates,\n"
    "patterns) about every 100 ms (an exception from it stops mining); any other call on the\n"
    "table meanwhile is refused. With verbose, the lines\n"
    "NativeGradualMiner prints when it loads the rows and mines them at this threshold. With\n"
    "max_patterns, recording one pattern more raises _PatternLimitReached (a RuntimeError)\n"
    "saying how far the search got";
constexpr char kConcordantPairsDoc[] =
    "concordant_pairs($self, patterns, engine='auto', threads=None)\n--\n\n"
    "For each pattern (a sequence of distinct item codes), the number of ordered pairs of\n"
    "distinct rows along which every item holds, as an array.array('Q'). patterns is a\n"
    "sequence of patterns or a (codes, offsets) pair as mine() gives them";
// Take three rows with values (1, 1), (2, 3), (3, 2) and the pattern "both columns rise". Two
// ordered pairs hold it, one holds it with the second item reversed, and each item alone holds on
// three, so the strength is (2 - 1) / sqrt(3 * 3) = 1/3.
constexpr char kStrengthsDoc[] =
    "strengths($self, patterns, engine='auto', threads=None)\n--\n\n"
    "Read strictly, each pattern's strength, as an array.array('d'): Kendall's tau-b for two\n"
    "items, for more the smallest over its items of (C[P] - C[P with the item reversed]) /\n"
    "sqrt(C[rest] C[item]), C counting the ordered pairs along which every item holds; NaN for\n"
    "one item and for a pattern over a column with a missing value";
constexpr char kSupportsDoc[] =
    "supports($self, patterns, engine='auto', threads=None)\n--\n\n"
    "For each pattern, the rows of the longest chain whose consecutive pairs all hold it (at\n"
    "least 1; 0 when its pairs make a cycle), as mine() reports for a closed pattern, as an\n"
    "array.array('Q')";
constexpr char kNullSupportsDoc[] =
    "null_supports($self, patterns, shuffles, seed, engine='auto', threads=None)\n--\n\n"
    "For each pattern, its support on `shuffles` tables in which every column of the pattern\n"
    "but its first item's is permuted between rows; shuffle b of a column depends on\n"
    "(seed, b, column) alone. One array.array('Q'), pattern-major: pattern i's supports are\n"
    "at [i * shuffles:(i + 1) * shuffles]";
constexpr char kChainDoc[] =
    "chain($self, pattern, engine='auto', threads=None)\n--\n\n"
    "The rows of one longest chain of the pattern, in chain order, as many as its support:\n"
    "read in table order, a missing value rises from the earlier row to the later one; read\n"
    "strictly, a row without a value in one of its columns pairs with no other";
constexpr char kDiscordanceDoc[] =
    "discordance($self, pattern, threads=None)\n--\n\n"
    "For every row r, over the other rows s, (against, comparable): two array.array('Q') of\n"
    "one entry per row. Read strictly, the pair {r, s} is comparable when every column of the\n"
    "pattern holds two different values in r and s (a tie or a NaN: incomparable); in table\n"
    "order every pair is, each column rising from the earlier row to the later on a tie or a\n"
    "NaN. A comparable pair goes against the pattern unless every item holds from r to s or\n"
    "every item from s to r. O(rows log rows) for one or two items, every pair for more; the\n"
    "interpreter lock is taken back about every 50 ms to look for signals";
// For rows (1, 1), (2, 3), (3, 2), both columns rising, and the second item: gamma = 2 * (2 - 1) =
// 2 and a1 = 2 * 3 = 6. The rows have 2, 1 and 0 pairs of R from them and 0, 1 and 2 to them, so
// a2 = 4 + 0 + 4 = 8. All six ordered pairs differ in the column, so b1 = 6, and b2 is 8 as well.
// Here gamma / sqrt(a1 * b1) = 1/3, the strength of the pair.
constexpr char kRelationStatisticsDoc[] =
    "relation_statistics($self, patterns, threads=None)\n--\n\n"
    "For each pattern of at least 2 items (one per column), one tuple per item, in order:\n"
    "(gamma, a1, a2, b1, b2, a1c, b1c), read strictly. With R the pattern without the item,\n"
    "over ordered pairs of distinct rows: gamma = 2 * (pairs holding the pattern - pairs\n"
    "holding it with the item turned); a1 = 2 * pairs holding R; a2 = sum over rows of (pairs\n"
    "holding R from the row - to it)**2; b1 = pairs whose values differ in the item's column;\n"
    "b2 = sum over its valued rows of (rows above - rows below)**2; a1c = pairs holding R\n"
    "either way with both rows valued in the item's column; b1c = pairs differing in it with\n"
    "both rows valued in all of R's. a2 and b2 are floats, the others ints";
constexpr char kShuffledGammasDoc[] =
    "shuffled_gammas($self, pattern, item, shuffles, seed, threads=None)\n--\n\n"
    "The gamma of relation_statistics for the item at position `item` of the pattern, on\n"
    "`shuffles` tables in which its column alone (values and missing values together) is\n"
    "permuted between rows as null_supports permutes it; at most 2000 rows";
constexpr char kEngineForDoc[] =
    "engine_for($self, threshold=None, engine='auto')\n--\n\n"
    "The engine ('relations' or 'orders') that `engine` resolves to: for the measures with\n"
    "threshold None, else for mining at that threshold";
constexpr char kSearchDoc[] =
    "search($self, threshold, engine='auto', num_threads=None)\n--\n\n"
    "The pieces of a split search of this table at this threshold (a _Search); num_threads\n"
    "sizes the worker pool unless it is sized already, and bounds the threads of every call on\n"
    "the _Search and its _SplitPlan as threads does";

// These words are template arguments of the converters below. C++ does not accept a string literal
// there, so each needs a named array with static storage.
constexpr char kItemCode[] = "an item code";
constexpr char kGroupId[] = "a group id";
constexpr char kGroupIds[] = "a sequence of group ids";
constexpr char kItemPosition[] = "item";
constexpr char kShuffles[] = "shuffles";
constexpr char kSeed[] = "seed";
constexpr char kItemCodes[] = "a sequence of item codes";
constexpr char kPatterns[] = "a sequence of patterns";

using Pattern = SequenceOf<WholeNumber<kItemCode>, kItemCodes>;
using Patterns = SequenceOf<Pattern, kPatterns>;
using Prepared = Shared<PreparedTable>;

// One group id per row: a buffer of unsigned integers, or a sequence of whole numbers.
struct GroupIds {
    using value_type = std::vector<std::uint64_t>;
    // Tries 8-byte items, then 4-byte ones, and only then reads the object as a sequence, so an
    // object that is no such buffer gets the sequence converter's error. The ids end up as 64-bit
    // values on each path. Their number is not compared with the number of rows here, since a
    // converter sees one argument alone.
    static Result<value_type> convert(PyObject* object) {
        for (Py_ssize_t itemsize : {8, 4}) {
            if (auto ids = unsigned_buffer(object, itemsize)) return std::move(*ids);
        }
        return SequenceOf<WholeNumber<kGroupId>, kGroupIds>::convert(object);
    }
};

// Runs work(poll) without the interpreter lock, Ctrl-C polled as during mine(), its loops
// bounded by the call's threads.
template <class Work>
auto polled_without_lock(std::optional<std::uint64_t> threads, Work&& work) {
    // The order of these locals matters. They are destroyed in reverse, so the lock is taken back
    // first, then the watch ends, and the thread bound is lifted last, after all the work it
    // limits.
    const pool::CallThreads bound(thread_bound(threads));
    InterruptWatch watch;
    // From here to the return the thread does not hold the interpreter lock, and the result of
    // work is built before the lock is back. So work must neither touch Python objects nor return
    // any; it hands back plain C++ values, which callers convert afterwards.
    WithoutInterpreterLock unlocked;
    // Refers to a local of this call, so work may use poll while it runs but must not keep it.
    const std::function<Status()> poll = [&unlocked] { return unlocked.poll(); };
    return work(poll);
}

// work(measures, poll) on the measures of `engine`, the index built without the lock.
template <class Work>
auto measured(const PreparedTable& table, std::optional<Engine> engine, std::optional<std::uint64_t> threads,
              Work&& work) {
    // The return type is spelled out because the two returns below differ: fail() gives an error
    // that still has to convert to the Result that work returns, and deduction would reject the
    // mix.
    return polled_without_lock(threads, [&](const auto& poll) -> decltype(work(std::declval<const MeasureTable&>(), poll)) {
        // Fetched inside the unlocked part because the first request for an engine may build its
        // index, which can be long. An engine left out counts as Auto.
        auto measures = table.measures(engine.value_or(Engine::Auto));
        if (!measures) return fail(std::move(measures.error()));
        return work(*measures, poll);
    });
}

// Called with the lock held again, since measured() has returned by then. The vector is moved on,
// and an error passes through without an array being made.
template <class Value>
Result<Ref> as_array(Result<std::vector<Value>>&& values) {
    if (!values) return fail(std::move(values.error()));
    return array_from(std::move(*values));
}

// Leaving out strict means table order (false). Leaving out groups hands the core an empty vector,
// and so does an empty sequence, so the two cannot be told apart further on.
Result<Ref> new_table(PyTypeObject* type, LoadedRows rows, std::uint64_t num_attributes, std::optional<bool> strict,
                      std::optional<std::vector<std::uint64_t>> groups) {
    // The lambda limits the unlocked stretch to the conversion. The lock must be back before
    // wrap(), which makes a Python object.
    Result<PreparedTable> table = [&]() -> Result<PreparedTable> {
        WithoutInterpreterLock unlocked;
        auto prepared = PreparedTable::make(std::move(rows), num_attributes, strict.value_or(false),
                                            groups.value_or(std::vector<std::uint64_t>{}));
        if (!prepared) return prepared;
        // Checked before the object exists, so a table that fails this test is reported by the
        // constructor and never reaches Python code.
        if (auto status = prepared->check_measurable(); !status) return fail(std::move(status.error()));
        return prepared;
    }();
    if (!table) return fail(std::move(table.error()));
    return wrap(type, std::move(*table));
}

// Mines without the interpreter lock, so that other Python threads run meanwhile. The lock
// is taken back at each poll of the search (about every 50 ms, on the calling thread) to
// look for Ctrl-C and to call the progress callback; the table stays held for writing by
// the call, so that any other call on it (from the callback or another thread) is refused.
Result<Ref> mine_table(PreparedTable& table, std::uint64_t threshold, std::optional<Engine> engine,
                       std::optional<Ref> progress,
                       std::optional<bool> verbose, std::optional<bool> concordance,
                       std::optional<std::uint64_t> max_patterns, std::optional<std::uint64_t> threads) {
    const pool::CallThreads bound(thread_bound(threads));
    // Without a callback the report holds an empty Ref, but it is still needed: its counters carry
    // the pattern limit and the progress of the search.
    ProgressReport report(progress.value_or(Ref{}));
    // The test is for presence, not for a nonzero value: a limit of 0 is passed on as a limit,
    // while None leaves the counter as it was made.
    if (max_patterns) report.counters().max_patterns = *max_patterns;
    const bool counting = concordance.value_or(false);
    const bool talking = verbose.value_or(false);
    // Flushed while the lock is still held, so that text Python has buffered comes out ahead of
    // the lines written natively.
    flush_python_stdout();
    // The rows were converted when the table was made, but only this call knows the threshold and
    // whether to talk, so the loading lines are written now.
    if (talking) write_loading_lines(table.num_rows(), table.num_attributes(), static_cast<double>(threshold), threshold);
    InterruptWatch watch;
    // Declared outside the lambda because the search fills it through a pointer and found_arrays
    // reads it afterwards. When concordance is off, both get a null pointer instead, which is how
    // "not asked for" differs from an empty result.
    std::vector<std::uint64_t> counts;
    auto results = [&] {
        WithoutInterpreterLock unlocked;
        // This part may call Python, so it must run only under the lock. It is therefore handed to
        // unlocked.poll() rather than to the search, which gets the outer function.
        const std::function<Status()> report_progress = [&report] { return report.poll(); };
        const std::function<Status()> poll = [&] { return unlocked.poll(report_progress); };
        // The run holds pointers to poll, the counters or the counts owned by this call, so the
        // search has to finish with them before it returns.
        return table.mine(MiningRun{.threshold = threshold,
                                    .engine = engine.value_or(Engine::Auto),
                                    .verbose = talking,
                                    .poll = poll,
                                    .progress = &report.counters(),
                                    .concordant = counting ? &counts : nullptr});
    }();
    if (!results) return fail(std::move(results.error()));
    // Reached only after the lambda has ended and the lock is held again, as building the arrays
    // requires.
    return found_arrays(std::move(*results), counting ? &counts : nullptr);
}

// The patterns were already copied out of their Python objects, and this frame owns them, so the
// unlocked work can read them by reference even if other threads change the originals.
Result<Ref> concordant(const PreparedTable& table, std::vector<ItemList> patterns, std::optional<Engine> engine,
                       std::optional<std::uint64_t> threads) {
    return as_array(measured(table, engine, threads, [&](const MeasureTable& measures, const auto& poll) {
        return concordant_pairs(measures, patterns, poll);
    }));
}

Result<Ref> strengths(const PreparedTable& table, std::vector<ItemList> patterns, std::optional<Engine> engine,
                      std::optional<std::uint64_t> threads) {
    return as_array(measured(table, engine, threads, [&](const MeasureTable& measures, const auto& poll) {
        return pattern_strengths(measures, patterns, poll);
    }));
}

// With rows (1, 1), (2, 3), (3, 2) and both columns rising, the first row leads to either of the
// others but those two do not pair, so the longest chain has two rows and the support is 2.
Result<Ref> supports(const PreparedTable& table, std::vector<ItemList> patterns, std::optional<Engine> engine,
                     std::optional<std::uint64_t> threads) {
    return as_array(measured(table, engine, threads, [&](const MeasureTable& measures, const auto& poll) {
        return pattern_supports(measures, patterns, poll);
    }));
}

// The core returns one vector per pattern; they are laid end to end here. With 3 shuffles, pattern
// 1 takes entries 3 to 5, and shuffle 2 of it is at 1 * 3 + 2 = 5.
Result<Ref> shuffled_supports(const PreparedTable& table, std::vector<ItemList> patterns, std::uint64_t shuffles,
                              std::uint64_t seed, std::optional<Engine> engine,
                              std::optional<std::uint64_t> threads) {
    auto found = measured(table, engine, threads, [&](const MeasureTable& measures, const auto& poll) {
        return null_supports(measures, patterns, shuffles, seed, poll);
    });
    if (!found) return fail(std::move(found.error()));
    std::vector<std::uint64_t> flat;
    // Sized for the whole result, so the appends need not reallocate: 4 patterns with 100 shuffles
    // make 400 entries.
    flat.reserve(found->size() * shuffles);
    for (auto& supports : *found) {
        flat.insert(flat.end(), supports.begin(), supports.end());
        supports = {};
    }
    return array_from(std::move(flat));
}

// Sets up the thread bound and the unlocked stretch itself, because longest_chain_rows takes no
// poll function and so has no use for polled_without_lock().
Result<Ref> chain_rows(const PreparedTable& table, ItemList pattern, std::optional<Engine> engine,
                       std::optional<std::uint64_t> threads) {
    const pool::CallThreads bound(thread_bound(threads));
    Result<std::vector<std::uint32_t>> chain = [&]() -> Result<std::vector<std::uint32_t>> {
        WithoutInterpreterLock unlocked;
        auto measures = table.measures(engine.value_or(Engine::Auto));
        if (!measures) return fail(std::move(measures.error()));
        return longest_chain_rows(*measures, pattern);
    }();
    if (!chain) return fail(std::move(chain.error()));
    // The rows come back as a Python list rather than an array, in the order of the chain. Each
    // 32-bit row number is widened first.
    return to_list(*chain, [](std::uint32_t row) { return to_python(std::uint64_t{row}); });
}

Result<Ref> discordance_of(const PreparedTable& table, ItemList pattern, std::optional<std::uint64_t> threads) {
    // Goes to the table directly instead of through measured(), so no engine is chosen and no
    // index is requested by this function.
    auto found = polled_without_lock(threads, [&](const auto& poll) { return table.discordance(pattern, poll); });
    if (!found) return fail(std::move(found.error()));
    // Both arrays are made one after the other under the lock. If the second fails, its error is
    // returned and the first is released with its Ref.
    auto against = array_from(std::move(found->against));
    if (!against) return against;
    auto comparable = array_from(std::move(found->comparable));
    if (!comparable) return comparable;
    return to_tuple(std::move(*against), std::move(*comparable));
}

Result<Ref> relation_statistics_of(const PreparedTable& table, std::vector<ItemList> patterns,
                                   std::optional<std::uint64_t> threads) {
    // The Python method has no engine argument, so nullopt leaves the choice to Auto.
    auto found = measured(table, std::nullopt, threads, [&](const MeasureTable& measures, const auto& poll) {
        return relation_statistics(measures, patterns, poll);
    });
    if (!found) return fail(std::move(found.error()));
    // The nesting follows the input: a pattern of 2 items and one of 3 give a list of 2 tuples and
    // a list of 3. Callers unpack the seven fields by position, so their order must stay that of
    // the docstring.
    return to_list(*found, [](const std::vector<ItemRelation>& items) {
        return to_list(items, [](const ItemRelation& item) {
            return to_tuple(item.gamma, item.a1, item.a2, item.b1, item.b2, item.a1c, item.b1c);
        });
    });
}

// The item is a position in the pattern, not an item code: for the pattern (4, 7), item 1 means
// code 7. The whole Result goes to to_python, which therefore carries a failure as well as the
// values.
Result<Ref> gammas_of_shuffles(const PreparedTable& table, ItemList pattern, std::uint64_t item, std::uint64_t shuffles,
                               std::uint64_t seed, std::optional<std::uint64_t> threads) {
    return to_python(measured(table, std::nullopt, threads, [&](const MeasureTable& measures, const auto& poll) {
        return shuffled_gammas(measures, pattern, item, shuffles, seed, poll);
    }));
}

Result<Ref> engine_for(const PreparedTable& table, std::optional<std::uint64_t> threshold,
                       std::optional<Engine> engine) {
    // Whether a threshold was given decides the use: any number, 0 included, asks about mining,
    // and None asks about the measures, where 0 merely fills the argument.
    auto resolved = threshold ? table.engine_for(EngineUse::Mining, *threshold, engine.value_or(Engine::Auto))
                              : table.engine_for(EngineUse::Measuring, 0, engine.value_or(Engine::Auto));
    if (!resolved) return fail(std::move(resolved.error()));
    return to_python(engine_name(*resolved));
}

Result<Ref> row_count(const PreparedTable& table) { return to_python(table.num_rows()); }
Result<Ref> attribute_count(const PreparedTable& table) { return to_python(table.num_attributes()); }
Result<Ref> is_strict(const PreparedTable& table) { return to_python(table.strict()); }
Result<Ref> group_count(const PreparedTable& table) { return to_python(std::uint64_t{table.num_groups()}); }

// The types after each function convert its arguments in order, so a new parameter has to be added
// at the same place in the docstring, here and in the function. Exclusive keeps other calls off
// the table while it is mined; Prepared lets the measures run side by side. search takes
// TableObject because the new object needs the Python owner as well as the table. The last entry
// ends the array for CPython, which is not told its length.
PyMethodDef table_methods[] = {
    method_entry<kMineDoc, mine_table, Exclusive<PreparedTable>, Index, EngineName, CallableOrNone, Bool, Bool, Index,
                 Index>(),
    method_entry<kConcordantPairsDoc, concordant, Prepared, PatternList, EngineName, Index>(),
    method_entry<kStrengthsDoc, strengths, Prepared, PatternList, EngineName, Index>(),
    method_entry<kSupportsDoc, supports, Prepared, PatternList, EngineName, Index>(),
    method_entry<kNullSupportsDoc, shuffled_supports, Prepared, PatternList, WholeNumber<kShuffles>,
                 WholeNumber<kSeed>, EngineName, Index>(),
    method_entry<kChainDoc, chain_rows, Prepared, Pattern, EngineName, Index>(),
    method_entry<kDiscordanceDoc, discordance_of, Prepared, Pattern, Index>(),
    method_entry<kRelationStatisticsDoc, relation_statistics_of, Prepared, PatternList, Index>(),
    method_entry<kShuffledGammasDoc, gammas_of_shuffles, Prepared, Pattern, WholeNumber<kItemPosition>,
                 WholeNumber<kShuffles>, WholeNumber<kSeed>, Index>(),
    method_entry<kEngineForDoc, engine_for, Prepared, Index, EngineName>(),
    method_entry<kSearchDoc, new_search, TableObject, Index, EngineName, Index>(),
    kEndOfMethods,
};

// The getters ask for the table through Prepared too, so reading an attribute follows the same
// access rule as calling a measure. This array also needs its closing entry.
PyGetSetDef table_attributes[] = {
    attribute_entry<row_count, Prepared>("num_rows"),
    attribute_entry<attribute_count, Prepared>("num_attributes"),
    attribute_entry<is_strict, Prepared>("strict"),
    attribute_entry<group_count, Prepared>("num_groups"),
    kEndOfAttributes,
};

}  // namespace

// An object that is not text fails with the text converter's own error; text that names no engine
// is a ValueError listing the accepted names.
Result<Engine> EngineName::convert(PyObject* object) {
    auto name = Text::convert(object);
    if (!name) return fail(std::move(name.error()));
    const std::optional<Engine> engine = engine_from_name(*name);
    if (!engine) return fail(ErrorKind::ValueError, "engine must be one of 'auto', 'relations', 'orders'");
    return *engine;
}

// Shared access is obtained before the table's address is handed out, and it moves into the
// result, so it lasts as long as the received argument does. The object goes along with the
// pointer because the table lives inside that object's box.
Result<TableObject::Received> TableObject::receive(PyObject* self) {
    auto box = constructed_box<PreparedTable>(self);
    if (!box) return fail(std::move(box.error()));
    auto access = Access::shared((*box)->access);
    if (!access) return fail(std::move(access.error()));
    return Received{std::move(*access), value_type{Ref::borrow(self), &(*box)->value}};
}

// Checks the class and gives the same pair as receive(), but takes no access to the table.
Result<TableObject::value_type> TableObject::convert(PyObject* object) {
    auto box = instance_of<PreparedTable>(object);
    if (!box) return fail(std::move(box.error()));
    return value_type{Ref::borrow(object), &(*box)->value};
}

// Accepts the flat form that mine() returns or a sequence of patterns. A tuple of two plain
// patterns such as ((0, 2), (1,)) also has size 2, but its members are not buffers, so it falls
// through to the sequence form.
Result<std::vector<ItemList>> PatternList::convert(PyObject* object) {
    // A pair of buffers of 4-byte codes and 8-byte offsets; two patterns given as arrays of
    // one item size cannot be taken for it.
    if (PyTuple_Check(object) && PyTuple_Size(object) == 2) {
        // The tuple keeps its items alive, and PyTuple_GetItem lends them without a new reference,
        // so nothing is released here. The offsets are looked at only when the codes fit.
        auto codes = unsigned_buffer(PyTuple_GetItem(object, 0), 4);
        auto offsets = codes ? unsigned_buffer(PyTuple_GetItem(object, 1), 8) : std::nullopt;
        // Once both buffers match, the answer is final: an error in the offsets or codes is
        // returned as it is, not retried as a sequence of patterns.
        if (codes && offsets) return patterns_of_flat(*codes, *offsets);
    }
    return Patterns::convert(object);
}

Status register_pattern_limit(PyObject* module) {
    // Made once for the process: a module made again raises the same class.
    PyObject* type = registered_exception(ErrorKind::PatternLimit);
    // Owns a newly made class until the function returns. It is declared outside the branch
    // because type only points to the object, which must still be alive when it is registered
    // below.
    Ref made;
    if (type == nullptr) {
        // CPython requires the dotted "module.name" form here. With RuntimeError as the base,
        // callers can catch the limit without knowing this class.
        made = Ref::steal(PyErr_NewExceptionWithDoc(
            "vantor_gradual_native._PatternLimitReached",
            "_mine() found more closed patterns than its max_patterns allows; the message says how far it got.",
            PyExc_RuntimeError, nullptr));
        if (!made) return fail(python_error());
        type = made.get();
    }
    // Runs for a reused class as well, because each new module object needs the name added to it.
    return register_exception(module, "_PatternLimitReached", ErrorKind::PatternLimit, type);
}

// Ties the parts together as one Python class. The four converters given to construct match
// new_table's parameters after the type, in order: rows, number of attributes, strict, groups.
template <>
PyTypeObject* class_type<PreparedTable>() noexcept {
    return class_once<PreparedTable>(kTableDoc, {.construct = construct<kTableDoc, new_table, Table, Index, Bool, GroupIds>,
                                                 .methods = table_methods,
                                                 .attributes = table_attributes});
}

}  // namespace vgn::py
