/*
 * Prepares a table's columns for mining, measuring and split searches, building the costly parts
 * on demand and keeping them for later calls. Mining and split searches resolve an engine, fetch
 * its index, check the attribute count and then fetch the pair bounds; measuring needs the index
 * and the dense ranks instead. One mutex guards everything built lazily, while the columns are
 * read without it. A part is stored only once it has been built successfully, so after a failure
 * the next call tries again.
 */
#include "core/table/prepared_table.hpp"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "core/runtime/output.hpp"
#include "core/search/search.hpp"

namespace vgn {
namespace {

// Auto would land in slot 0 as well, so callers pass an engine that engine_for has resolved.
std::size_t slot_of(Engine engine) { return engine == Engine::Orders ? 1 : 0; }

}  // namespace

Result<PreparedTable> PreparedTable::make(LoadedRows rows, std::uint64_t num_attributes, bool strict,
                                          const std::vector<std::uint64_t>& groups) {
    auto columns = make_column_table(std::move(rows), num_attributes);
    if (!columns) return fail(std::move(columns.error()));
    // An empty vector means no grouping, so it is accepted for any number of rows.
    if (!groups.empty() && groups.size() != columns->num_rows) {
        return fail(ErrorKind::ValueError, "groups must hold one id per row: " + std::to_string(groups.size()) +
                                               " ids for " + std::to_string(columns->num_rows) + " rows");
    }
    try {
        PreparedTable table(std::move(*columns), strict);
        if (groups.empty()) return table;
        // The ids in ascending order, numbered from 0.
        std::vector<std::uint64_t> ids(groups);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        // With one distinct id every pair is within the group, so groups_ stays empty and
        // num_groups_ stays 1, as without groups.
        if (ids.size() < 2) return table;
        table.num_groups_ = static_cast<std::uint32_t>(ids.size());
        table.groups_.resize(groups.size());
        for (std::size_t r = 0; r < groups.size(); ++r) {
            // Every id is present in the sorted list, so lower_bound finds its exact position.
            // Groups 40, 7, 40 give the ids 7, 40 and the stored numbers 1, 0, 1.
            table.groups_[r] = static_cast<std::uint32_t>(std::lower_bound(ids.begin(), ids.end(), groups[r]) - ids.begin());
        }
        return table;
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

// check_row_lengths reports short rows only from two rows on, so smaller tables have to be refused
// here first.
Status PreparedTable::check_measurable() const {
    if (columns_.num_rows < 2) {
        return fail(ErrorKind::ValueError, "a measure table needs at least 2 rows, got " + std::to_string(columns_.num_rows));
    }
    return check_row_lengths(columns_);
}

// Needs no lock: it reads only the columns, the strict flag and the group count, none of which the
// lazy building changes.
Result<Engine> PreparedTable::engine_for(EngineUse use, std::uint64_t threshold, Engine setting) const {
    try {
        return chosen_engine(columns_, use, threshold, strict_, setting, num_groups_ > 1);
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

Result<PreparedTable::EngineIndex*> PreparedTable::engine_index(Engine engine) const {
    // A reference to the slot itself, so the assignment below fills the shared cache. Once filled,
    // a slot is never replaced, which keeps the returned pointer good after the lock is released.
    std::unique_ptr<EngineIndex>& slot = built_->engines[slot_of(engine)];
    if (slot) return slot.get();
    // The (value, row) orders are kept whatever the engine: the dense ranks and the chains
    // walk them.
    auto index = convert_to_gradual_items(columns_, engine, strict_, true, groups_, num_groups_);
    if (!index) return fail(std::move(index.error()));
    slot = std::make_unique<EngineIndex>(EngineIndex{std::move(*index), nullptr});
    return slot.get();
}

// The bounds are measured from the index alone, so one set per engine serves every threshold.
Result<const PairBounds*> PreparedTable::pair_bounds(EngineIndex& built) const {
    if (built.bounds) return built.bounds.get();
    auto bounds = measure_pair_bounds(built.index);
    if (!bounds) return fail(std::move(bounds.error()));
    built.bounds = std::make_unique<PairBounds>(std::move(*bounds));
    return built.bounds.get();
}

Result<FoundPatterns> PreparedTable::mine(const MiningRun& run) const {
    if (columns_.num_rows == 0) return fail(ErrorKind::ValueError, kNoDataLoaded);
    try {
        // The engine is chosen (and every row's length checked) before any value is read.
        if (run.verbose) write_progress_line("Converting to gradual items...");
        auto engine = engine_for(EngineUse::Mining, run.threshold, run.engine);
        if (!engine) return fail(std::move(engine.error()));
        // A unique_lock, because it has to be released before the search; on an early error return
        // it unlocks by itself.
        std::unique_lock held(built_->lock);
        auto built = engine_index(*engine);
        if (!built) return fail(std::move(built.error()));
        const ItemIndex& index = (*built)->index;
        if (run.verbose) {
            write_progress_line("Created " + std::to_string(index.virtual_transaction_count()) + " virtual transactions");
            write_progress_line("Building boolean matrices...");
        }
        // Rows as wide as that cannot be converted; checked once the rows are.
        if (auto status = check_attribute_count(num_attributes()); !status) return fail(std::move(status.error()));
        if (run.verbose) write_progress_line("Mining patterns...");
        auto bounds = pair_bounds(**built);
        if (!bounds) return fail(std::move(bounds.error()));
        // The search can be long and only reads the index and bounds, so other threads may use the
        // table meanwhile. The release is also required by the call to measures below, which takes
        // the same non-recursive mutex and would otherwise deadlock.
        held.unlock();

        const MiningContext context{index,    num_attributes(), run.threshold, run.verbose, run.poll,
                                    run.progress, *engine,          *bounds};
        auto results = mine_closed_patterns(context);
        if (!results) return fail(std::move(results.error()));
        if (run.verbose) write_progress_line("\nMining complete! Found " + std::to_string(results->size()) + " patterns");
        if (run.concordant != nullptr) {
            // The engine that mined counts the pairs, on the index it mined with.
            auto table = measures(*engine);
            if (!table) return fail(std::move(table.error()));
            auto counted = concordant_pairs(*table, *results, run.poll);
            // The caller's vector is assigned only after counting succeeds. If counting fails, the
            // patterns already found are dropped too and only the error is returned.
            if (!counted) return fail(std::move(counted.error()));
            *run.concordant = std::move(*counted);
        }
        return results;
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

Result<MeasureTable> PreparedTable::measures(Engine setting) const {
    try {
        // Measuring takes no threshold, so 0 is passed.
        auto engine = engine_for(EngineUse::Measuring, 0, setting);
        if (!engine) return fail(std::move(engine.error()));
        std::lock_guard held(built_->lock);
        auto built = engine_index(*engine);
        if (!built) return fail(std::move(built.error()));
        // One set of ranks serves both engines: the index asked for first supplies it, and later
        // calls reuse it whatever their engine.
        if (!built_->ranks) {
            auto ranks = dense_ranks_of((*built)->index, columns_);
            if (!ranks) return fail(std::move(ranks.error()));
            built_->ranks = std::make_unique<DenseRanks>(std::move(*ranks));
        }
        return MeasureTable{(*built)->index, *engine, num_attributes(), built_->ranks->ranks,
                            built_->ranks->distinct_values};
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

// Works without the lock, so it can run while another thread is building an index.
Result<RowDiscordance> PreparedTable::discordance(const ItemList& pattern, const std::function<Status()>& poll) const {
    if (auto status = check_measurable(); !status) return fail(std::move(status.error()));
    return row_discordance(columns_, strict_, pattern, poll);
}

// Follows the same preparation as mine, but hands the parts out instead of searching. The
// threshold affects only the choice of engine and the returned value, so searches at different
// thresholds share an index when they resolve to the same engine.
Result<SearchTable> PreparedTable::search(std::uint64_t threshold, Engine setting) const {
    if (columns_.num_rows == 0) return fail(ErrorKind::ValueError, kNoDataLoaded);
    try {
        auto engine = engine_for(EngineUse::Mining, threshold, setting);
        if (!engine) return fail(std::move(engine.error()));
        std::lock_guard held(built_->lock);
        auto built = engine_index(*engine);
        if (!built) return fail(std::move(built.error()));
        if (auto status = check_attribute_count(num_attributes()); !status) return fail(std::move(status.error()));
        auto bounds = pair_bounds(**built);
        if (!bounds) return fail(std::move(bounds.error()));
        const ItemIndex& index = (*built)->index;
        // Index and bounds are references into what this table owns, so the table's built parts
        // must outlive every search that uses the result.
        return SearchTable{index, **bounds, *engine, num_attributes(), threshold, paths_ascend(index)};
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

}  // namespace vgn
