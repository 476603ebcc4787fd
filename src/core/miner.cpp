#include "miner.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <utility>

#include "engine.hpp"
#include "memory.hpp"
#include "mining_types.hpp"
#include "search.hpp"
#include "output.hpp"
#include "pattern_measures.hpp"
#include "text.hpp"

namespace vgn {
namespace {

std::uint64_t to_u64_clamped(double value) {
    if (std::isnan(value) || value <= 0.0) return 0;
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// Up to this many rows the relation engine is the faster one whatever the patterns.
constexpr std::uint64_t kRowsForRelations = 1000;
// Beyond, it stays the faster one for long candidates (low thresholds) while its relations
// stay small: the point of orders is memory linear in the rows.
constexpr std::uint64_t kRelationsForLongCandidates = std::uint64_t{256} << 20;
constexpr std::uint64_t kRowsPerThresholdForLongCandidates = 20;

std::string gigabytes(std::uint64_t bytes) {
    const double value = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", value);
    return text;
}

}  // namespace

// The engine a run uses. Orders whenever the relations would not fit or the table is
// large and its candidates short; a table with NaN keeps the relation engine while its relations fit, since the
// order engine measures candidates through NaN columns on relations too. Read strictly,
// NaN costs the order engine nothing.
Result<Engine> engine_for(const std::vector<std::vector<double>>& rows, std::uint64_t num_attributes,
                          std::uint64_t threshold, bool strict, IndexKind& kind) {
    std::vector<std::uint8_t> has_nan;
    const std::uint64_t d = rows.size();
    // A short row is reported before anything is sized by num_attributes.
    if (auto lengths = check_row_lengths(rows, num_attributes); !lengths) return fail(std::move(lengths.error()));
    const std::uint64_t nan_columns = d >= 2 && !strict ? attributes_with_nan(rows, num_attributes, has_nan) : 0;
    const Engine setting = current_engine();
    Engine engine = setting;
    kind = setting == Engine::Relations ? IndexKind::Relations : IndexKind::Orders;
    if (setting == Engine::Auto) {
        const std::uint64_t relations = index_bytes(d, num_attributes, nan_columns, IndexKind::Relations, strict);
        const bool fits = relations != 0 && ensure_allocatable(relations).has_value();
        const bool long_candidates = threshold < d / kRowsPerThresholdForLongCandidates;
        const bool relations_win = d <= kRowsForRelations || nan_columns > 0 ||
                                   (long_candidates && relations <= kRelationsForLongCandidates);
        engine = fits && relations_win ? Engine::Relations : Engine::Orders;
    }
    if (engine == Engine::Orders && nan_columns > 0) {
        const std::uint64_t bytes = index_bytes(d, num_attributes, nan_columns, IndexKind::Orders);
        if (bytes == 0 || !ensure_allocatable(bytes)) {
            std::string message = "mining ";
            message += std::to_string(d);
            message += " rows with missing values in ";
            message += std::to_string(nan_columns);
            message += nan_columns == 1 ? " column" : " columns";
            message += " needs about ";
            message += bytes == 0 ? std::string("more memory than can be addressed") : gigabytes(bytes);
            message += " (two relations of rows x rows bits per such column); drop the rows with missing values to mine in memory "
                       "linear in the rows";
            return fail(ErrorKind::MemoryError, std::move(message));
        }
    }
    if (engine == Engine::Relations) kind = IndexKind::Relations;
    return engine;
}

MinerRecord make_miner_record(double min_support, bool verbose) {
    MinerRecord record;
    record.min_support = min_support;
    record.verbose = verbose;
    return record;
}

std::uint64_t threshold_for(double min_support, std::uint64_t num_transactions) {
    if (min_support < 1.0) {
        return to_u64_clamped(std::ceil(min_support * static_cast<double>(num_transactions)));
    }
    return to_u64_clamped(std::trunc(min_support));
}

void store_transactions(MinerRecord& record, std::vector<std::vector<double>> rows,
                        std::uint64_t num_attributes) {
    record.transactions = std::move(rows);
    record.num_transactions = record.transactions.size();
    record.num_attributes = num_attributes;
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
}

Result<std::vector<GradualPatternResult>> mine(MinerRecord& record,
                                               const std::function<Status()>& check_interrupt,
                                               SearchProgress* progress, bool strict,
                                               std::vector<std::uint64_t>* concordant) {
    // Refuse an empty table.
    if (record.transactions.empty()) return fail(ErrorKind::ValueError, kNoDataLoaded);
    try {
        // Conversion (checks every row's length before reading any value, so a short row
        // leaves the record as it was).
        if (record.verbose) write_progress_line("Converting to gradual items...");
        IndexKind kind = IndexKind::Relations;
        auto engine = engine_for(record.transactions, record.num_attributes, record.threshold, strict, kind);
        if (!engine) return fail(std::move(engine.error()));
        auto converted = convert_to_gradual_items(record.transactions, record.transactions.size(),
                                                  record.num_attributes, kind, strict);
        if (!converted) return fail(std::move(converted.error()));
        if (record.verbose) {
            write_progress_line("Created " + std::to_string(converted->virtual_transaction_count()) +
                                " virtual transactions");
            write_progress_line("Building boolean matrices...");
        }
        ItemIndex index = std::move(*converted);

        if (record.verbose) write_progress_line("Mining patterns...");
        auto bounds = measure_pair_bounds(index);
        if (!bounds) return fail(std::move(bounds.error()));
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
            std::vector<ItemList> codes;
            codes.reserve(results->size());
            for (const GradualPatternResult& result : *results) codes.push_back(result.item_codes);
            MeasureTable table;
            table.index = std::move(index);
            table.engine = *engine;
            table.num_attributes = record.num_attributes;
            auto counted = concordant_pairs(table, codes, check_interrupt);
            if (!counted) return fail(std::move(counted.error()));
            *concordant = std::move(*counted);
        }
        return results;
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

std::string miner_repr(const MinerRecord& record) {
    return "NativeGradualMiner(min_support=" + float_text(record.min_support) +
           ", num_transactions=" + std::to_string(record.num_transactions) +
           ", num_attributes=" + std::to_string(record.num_attributes) + ")";
}

}  // namespace vgn
