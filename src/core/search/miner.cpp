/*
 * Turns loaded rows and a support setting into a list of mined patterns. The record carries the
 * state between calls: store_transactions fills in the table, the counts and the threshold, and
 * mine reads them, so rows have to be stored before mining. A run picks an engine, converts the
 * table to an index, bounds the item pairs, searches, and on request counts concordant pairs on
 * the same index. The first step that fails ends the run with its error.
 */
#include "core/search/miner.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "core/engines/engine_choice.hpp"
#include "core/measures/pattern_measures.hpp"
#include "core/runtime/memory.hpp"
#include "core/runtime/output.hpp"
#include "core/engines/mining_types.hpp"
#include "core/search/search.hpp"
#include "core/types/text.hpp"

namespace vgn {
namespace {

// Converting a double outside the target's range is undefined behaviour, so NaN, negative and huge
// values are settled before the cast. The upper test uses 2^64 because UINT64_MAX itself has no
// exact double.
std::uint64_t to_u64_clamped(double value) {
    if (std::isnan(value) || value <= 0.0) return 0;
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

}  // namespace

// The threshold stays 0 here: a relative setting needs the row count, which store_transactions
// supplies.
MinerRecord make_miner_record(double min_support, bool verbose) {
    MinerRecord record;
    record.min_support = min_support;
    record.verbose = verbose;
    return record;
}

// Rounding up keeps a relative share from being undercut: 0.5 of 5 rows is 2.5, so 3. A setting of
// exactly 1.0 is already absolute and gives 1, not all rows; 2.9 gives 2.
std::uint64_t threshold_for(double min_support, std::uint64_t num_transactions) {
    if (min_support < 1.0) {
        return to_u64_clamped(std::ceil(min_support * static_cast<double>(num_transactions)));
    }
    return to_u64_clamped(std::trunc(min_support));
}

Status store_transactions(MinerRecord& record, LoadedRows rows, std::uint64_t num_attributes) {
    auto table = make_column_table(std::move(rows), num_attributes);
    // Nothing in the record has been assigned yet, so a failure here leaves the earlier rows and
    // threshold in place.
    if (!table) return fail(std::move(table.error()));
    record.transactions = std::move(*table);
    record.num_transactions = record.transactions.num_rows;
    record.num_attributes = num_attributes;
    // Has to follow the new row count, which a relative setting is multiplied by.
    record.threshold = threshold_for(record.min_support, record.num_transactions);
    if (record.min_support < 1.0) {
        write_progress_line("Relative min_support=" + float_text(record.min_support) +
                            " results in threshold=" + std::to_string(record.threshold));
    }
    if (record.verbose) {
        write_progress_line("Loaded " + std::to_string(record.num_transactions) +
                            " transactions with " + std::to_string(record.num_attributes) +
                            " attributes");
        write_progress_line("Mining with min_support=" + float_text(record.min_support) +
                            " (threshold=" + std::to_string(record.threshold) + ")");
    }
    return {};
}

Result<FoundPatterns> mine(MinerRecord& record, Engine setting, const std::function<Status()>& check_interrupt,
                           SearchProgress* progress, bool strict, std::vector<std::uint64_t>* concordant) {
    // Refuse an empty table.
    if (record.transactions.num_rows == 0) return fail(ErrorKind::ValueError, kNoDataLoaded);
    try {
        // Conversion (checks every row's length before reading any value, so a short row
        // leaves the record as it was).
        if (record.verbose) write_progress_line("Converting to gradual items...");
        auto engine = mining_engine(record.transactions, record.threshold, strict, setting);
        if (!engine) return fail(std::move(engine.error()));
        auto converted = convert_to_gradual_items(record.transactions, *engine, strict);
        if (!converted) return fail(std::move(converted.error()));
        if (record.verbose) {
            write_progress_line("Created " + std::to_string(converted->virtual_transaction_count()) +
                                " virtual transactions");
            write_progress_line("Building boolean matrices...");
        }
        // The index is moved out of the conversion result, so the verbose count above has to be
        // read first.
        ItemIndex index = std::move(*converted);
        // Rows as wide as that cannot be converted; checked once the rows are.
        if (auto status = check_attribute_count(record.num_attributes); !status) return fail(std::move(status.error()));

        if (record.verbose) write_progress_line("Mining patterns...");
        // The search drops a candidate without measuring it when one of its pairs is bounded below
        // the threshold, say 2 against 3.
        auto bounds = measure_pair_bounds(index);
        if (!bounds) return fail(std::move(bounds.error()));
        // The context keeps a pointer to the local bounds, which therefore have to outlive the
        // search.
        const MiningContext context{index, record.num_attributes, record.threshold, record.verbose,
                                    check_interrupt, progress, *engine, &*bounds};
        auto results = mine_closed_patterns(context);
        if (!results) return fail(std::move(results.error()));
        if (record.verbose) {
            write_progress_line("\nMining complete! Found " + std::to_string(results->size()) + " patterns");
        }
        if (concordant != nullptr) {
            // The engine that mined counts the pairs, on the index it mined with: the table
            // is not converted a second time.
            MeasureTable table;
            // Gives the index away, which is possible only because the search has finished with
            // it.
            table.index = std::move(index);
            table.engine = *engine;
            table.num_attributes = record.num_attributes;
            auto counted = concordant_pairs(table, *results, check_interrupt);
            // The caller's vector is assigned only after a successful count; a failure here also
            // discards the patterns found.
            if (!counted) return fail(std::move(counted.error()));
            *concordant = std::move(*counted);
        }
        return results;
    } catch (const std::bad_alloc&) {
        // Turns a failed allocation in the steps above into an error value, so callers handle it
        // like the other failures.
        return fail(ErrorKind::MemoryError, "");
    }
}

// Shows the support setting as given, not the threshold derived from it.
std::string miner_repr(const MinerRecord& record) {
    return "NativeGradualMiner(min_support=" + float_text(record.min_support) +
           ", num_transactions=" + std::to_string(record.num_transactions) +
           ", num_attributes=" + std::to_string(record.num_attributes) + ")";
}

}  // namespace vgn
