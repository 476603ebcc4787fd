// The miner record and its plain operations (storing loaded rows, mining pipeline).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/table/prepared_table.hpp"
#include "core/types/column_table.hpp"
#include "core/types/datatypes.hpp"
#include "core/types/error.hpp"
#include "core/types/found_patterns.hpp"

namespace vgn {

struct MinerRecord {
    PreparedTable transactions;  // in table order
    double min_support = 0.0;
    std::uint64_t num_transactions = 0;
    std::uint64_t num_attributes = 0;
    std::uint64_t threshold = 0;
    bool verbose = false;
};

MinerRecord make_miner_record(double min_support, bool verbose);

// s < 1: ceil(s * n) in double; otherwise trunc(s). Clamped to [0, UINT64_MAX]; NaN -> 0.
std::uint64_t threshold_for(double min_support, std::uint64_t num_transactions);

// Stores converted rows: replaces the rows and the counts, computes the threshold, prints the
// relative-threshold line (whenever min_support < 1) and, when verbose, the two loading lines.
// MemoryError (with the record as it was) when the columns cannot be allocated.
Status store_transactions(MinerRecord& record, LoadedRows rows, std::uint64_t num_attributes);

// The two lines a verbose miner prints once it has loaded its rows.
void write_loading_lines(std::uint64_t num_rows, std::uint64_t num_attributes, double min_support,
                         std::uint64_t threshold);

// The closed patterns at the record's threshold (PreparedTable::mine with the record's
// verbosity): ValueError kNoDataLoaded with no rows, IndexError (short_row_message) for a
// row shorter than num_attributes when there are two or more rows, MemoryError; the
// record is unchanged on any error. check_interrupt may be empty.
Result<FoundPatterns> mine(const MinerRecord& record, const std::function<Status()>& check_interrupt);

// "NativeGradualMiner(min_support=0.5, num_transactions=0, num_attributes=0)"
std::string miner_repr(const MinerRecord& record);

}  // namespace vgn
