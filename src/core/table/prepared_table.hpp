// A table prepared once for every operation over it: its columns, one item index per
// engine (built on first use), the pair bounds and the dense ranks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/engines/engine_choice.hpp"
#include "core/index/conversion.hpp"
#include "core/index/pair_bounds.hpp"
#include "core/measures/pattern_measures.hpp"
#include "core/measures/row_discordance.hpp"
#include "core/runtime/progress.hpp"
#include "core/search/subtree_search.hpp"
#include "core/types/column_table.hpp"
#include "core/types/engine.hpp"
#include "core/types/error.hpp"
#include "core/types/found_patterns.hpp"

namespace vgn {

inline constexpr const char* kNoDataLoaded = "No data loaded. Call load_transactions() first.";

// One mining run at an absolute threshold.
struct MiningRun {
    std::uint64_t threshold = 0;
    Engine engine = Engine::Auto;
    // Prints the conversion and mining lines of NativeGradualMiner (output.hpp).
    bool verbose = false;
    // Runs on the calling thread only, about every 50 ms; its error stops the run. May be empty.
    const std::function<Status()>& poll;
    SearchProgress* progress = nullptr;  // may be null; kept up to date by the search
    // Given, it receives each result's concordant pairs, counted on the index that mined.
    std::vector<std::uint64_t>* concordant = nullptr;
};

// The rows of a table read strictly or in table order, converted once; each engine's index
// is built the first time an operation asks for it and kept for the next. Operations may
// run at the same time from several threads: the first to need an index builds it while
// the others wait. Not copyable; moving it keeps what was built (held behind pointers, so
// that views given out stay valid).
class PreparedTable {
public:
    PreparedTable() = default;  // no rows
    // MemoryError when the columns cannot be allocated; any number of rows (a table of
    // fewer than 2 rows or with a short row can be held, not mined or measured).
    //
    // With `groups` (one id per row, any values), pairs of rows are compared only within a
    // group: every operation then sees a pair across groups carry no item. The ids are
    // numbered 0, 1, ... in ascending order; a table of one group is held as having none.
    // ValueError for a number of ids other than the number of rows.
    static Result<PreparedTable> make(LoadedRows rows, std::uint64_t num_attributes, bool strict,
                                      const std::vector<std::uint64_t>& groups = {});

    std::uint64_t num_rows() const { return columns_.num_rows; }
    std::uint64_t num_attributes() const { return columns_.num_columns; }
    bool strict() const { return strict_; }
    // 1 without groups.
    std::uint32_t num_groups() const { return num_groups_; }

    // ValueError for fewer than 2 rows, IndexError for a row shorter than num_attributes:
    // what a table needs before its patterns are measured.
    Status check_measurable() const;

    // The engine this use resolves `setting` to (chosen_engine).
    Result<Engine> engine_for(EngineUse use, std::uint64_t threshold, Engine setting) const;

    // The closed patterns at run.threshold in depth-first pre-order. ValueError
    // kNoDataLoaded with no rows; IndexError (short_row_message) for a row shorter than
    // num_attributes when there are two rows or more; MemoryError.
    Result<FoundPatterns> mine(const MiningRun& run) const;

    // What the measures read, for the engine that measures under `setting`. MemoryError.
    Result<MeasureTable> measures(Engine setting) const;

    // Per row, its pairs with the other rows that the pattern can be read on and those that
    // go against it (row_discordance), from the columns alone: no index is built.
    // check_measurable's errors first.
    Result<RowDiscordance> discordance(const ItemList& pattern, const std::function<Status()>& poll) const;

    // What the pieces of a split search at this threshold read. ValueError kNoDataLoaded
    // with no rows, IndexError, MemoryError.
    Result<SearchTable> search(std::uint64_t threshold, Engine setting) const;

private:
    struct EngineIndex {
        ItemIndex index;
        std::unique_ptr<PairBounds> bounds;  // built when a search first needs them
    };
    struct Built {
        std::mutex lock;
        std::array<std::unique_ptr<EngineIndex>, 2> engines;  // Relations, Orders
        std::unique_ptr<DenseRanks> ranks;
    };

    PreparedTable(ColumnTable columns, bool strict) : columns_(std::move(columns)), strict_(strict) {}

    // Under built_->lock.
    Result<EngineIndex*> engine_index(Engine engine) const;
    Result<const PairBounds*> pair_bounds(EngineIndex& built) const;

    ColumnTable columns_;
    bool strict_ = false;
    std::vector<std::uint32_t> groups_;  // per row, 0 .. num_groups_ - 1; empty for one group
    std::uint32_t num_groups_ = 1;
    std::unique_ptr<Built> built_ = std::make_unique<Built>();
};

}  // namespace vgn
