// The miner record and its plain operations (storing loaded rows, mining pipeline).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/types/engine.hpp"
#include "core/index/conversion.hpp"
#include "core/runtime/progress.hpp"
#include "core/types/column_table.hpp"
#include "core/types/datatypes.hpp"
#include "core/types/error.hpp"
#include "core/types/found_patterns.hpp"

namespace vgn {

struct MinerRecord {
    ColumnTable transactions;
    double min_support = 0.0;
    std::uint64_t num_transactions = 0;
    std::uint64_t num_attributes = 0;
    std::uint64_t threshold = 0;
    bool verbose = false;
};

inline constexpr const char* kNoDataLoaded = "No data loaded. Call load_transactions() first.";

MinerRecord make_miner_record(double min_support, bool verbose);

// s < 1: ceil(s * n) in double; otherwise trunc(s). Clamped to [0, UINT64_MAX]; NaN -> 0.
std::uint64_t threshold_for(double min_support, std::uint64_t num_transactions);

// Stores converted rows: replaces the rows and the counts, computes the threshold, prints the
// relative-threshold line (whenever min_support < 1) and, when verbose, the two loading lines.
// MemoryError (with the record as it was) when the columns cannot be allocated.
Status store_transactions(MinerRecord& record, LoadedRows rows, std::uint64_t num_attributes);

// The mining pipeline up to the native result list (depth-first pre-order).
// ValueError kNoDataLoaded with no rows; IndexError (short_row_message) for a row shorter
// than num_attributes when there are two or more rows; the record is unchanged on any error
// raised before the enumeration. check_interrupt may be empty; it runs on the calling
// thread only, about every 50 ms, and may read `progress` (when given), which the search
// keeps up to date. `strict` reads pairs strictly: a tie or a NaN in a column moves it
// neither way (see ItemIndex). Given `concordant`, it receives each result's concordant
// pairs (concordant_pairs in pattern_measures.hpp), counted on the index that mined.
// `engine` is the run's engine setting (mining_engine in engine_choice.hpp).
Result<FoundPatterns> mine(MinerRecord& record, Engine engine, const std::function<Status()>& check_interrupt,
                           SearchProgress* progress = nullptr, bool strict = false,
                           std::vector<std::uint64_t>* concordant = nullptr);

// "NativeGradualMiner(min_support=0.5, num_transactions=0, num_attributes=0)"
std::string miner_repr(const MinerRecord& record);

}  // namespace vgn
