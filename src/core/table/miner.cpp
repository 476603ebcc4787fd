/*
 * Turns a minimum support and loaded rows into a record with an absolute threshold, and mines that
 * record through its PreparedTable. A new record holds only its settings; storing rows fills in
 * the table, the counts and the threshold, which mining then reads. A changed min_support
 * therefore does not affect mining until rows are stored again.
 */
#include "core/table/miner.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "core/runtime/output.hpp"
#include "core/types/text.hpp"

namespace vgn {
namespace {

// Casting a double that the integer type cannot hold is undefined, so such values are settled
// before the cast. The upper bound is 2^64, which a double holds exactly.
std::uint64_t to_u64_clamped(double value) {
    if (std::isnan(value) || value <= 0.0) return 0;
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

}  // namespace

MinerRecord make_miner_record(double min_support, bool verbose) {
    MinerRecord record;
    record.min_support = min_support;
    record.verbose = verbose;
    return record;
}

// A relative support rounds up: 0.5 of 5 rows is 2.5, so 3. The product is a double, so 0.07 of
// 100 rows comes out just above 7 and gives 8. Exactly 1.0 is already absolute and gives 1.
std::uint64_t threshold_for(double min_support, std::uint64_t num_transactions) {
    if (min_support < 1.0) {
        return to_u64_clamped(std::ceil(min_support * static_cast<double>(num_transactions)));
    }
    return to_u64_clamped(std::trunc(min_support));
}

Status store_transactions(MinerRecord& record, LoadedRows rows, std::uint64_t num_attributes) {
    auto table = PreparedTable::make(std::move(rows), num_attributes, false);
    if (!table) return fail(std::move(table.error()));
    record.transactions = std::move(*table);
    // Counted on the stored table, since the rows were moved away; the threshold below needs this
    // count.
    record.num_transactions = record.transactions.num_rows();
    record.num_attributes = num_attributes;
    record.threshold = threshold_for(record.min_support, record.num_transactions);
    if (record.min_support < 1.0) {
        write_progress_line("Relative min_support=" + float_text(record.min_support) +
                            " results in threshold=" + std::to_string(record.threshold));
    }
    if (record.verbose) {
        write_loading_lines(record.num_transactions, record.num_attributes, record.min_support, record.threshold);
    }
    return {};
}

void write_loading_lines(std::uint64_t num_rows, std::uint64_t num_attributes, double min_support,
                         std::uint64_t threshold) {
    write_progress_line("Loaded " + std::to_string(num_rows) + " transactions with " + std::to_string(num_attributes) +
                        " attributes");
    write_progress_line("Mining with min_support=" + float_text(min_support) + " (threshold=" +
                        std::to_string(threshold) + ")");
}

Result<FoundPatterns> mine(const MinerRecord& record, const std::function<Status()>& check_interrupt) {
    return record.transactions.mine(MiningRun{.threshold = record.threshold,
                                              .engine = Engine::Auto,
                                              .verbose = record.verbose,
                                              .poll = check_interrupt});
}

// float_text drops a zero fraction, so a min_support of 2.0 reads 2.
std::string miner_repr(const MinerRecord& record) {
    return "NativeGradualMiner(min_support=" + float_text(record.min_support) +
           ", num_transactions=" + std::to_string(record.num_transactions) +
           ", num_attributes=" + std::to_string(record.num_attributes) + ")";
}

}  // namespace vgn
