#include "core/engines/engine_choice.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "core/index/conversion.hpp"
#include "core/runtime/memory.hpp"

namespace vgn {
namespace {

// Up to this many rows the relation engine is the faster one whatever the patterns.
constexpr std::uint64_t kRowsForRelations = 1000;
// Beyond, it stays the faster one for long candidates (low thresholds) while its relations
// stay small: the point of orders is memory linear in the rows.
constexpr std::uint64_t kRelationsForLongCandidates = std::uint64_t{256} << 20;
constexpr std::uint64_t kRowsPerThresholdForLongCandidates = 20;
// Measures of a few hundred patterns: relations up to this many rows (see chosen_engine).
constexpr std::uint64_t kMeasureRelationRows = 1000;

std::string gigabytes(std::uint64_t bytes) {
    const double value = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", value);
    return text;
}

}  // namespace

// Measuring a few hundred patterns: the relations' popcount beats a dominance count up to
// kMeasureRelationRows rows, whatever the patterns, and the order engine keeps the relations
// of the columns with NaN beside its ranks, so no memory check is needed first.
//
// Mining: orders whenever the relations would not fit or the table is large and its
// candidates short; a table with NaN keeps the relation engine while its relations fit,
// since the order engine measures candidates through NaN columns on relations too. Read
// strictly, NaN costs the order engine nothing.
Result<Engine> chosen_engine(const ColumnTable& table, EngineUse use, std::uint64_t threshold, bool strict,
                             Engine setting, bool grouped) {
    std::vector<std::uint8_t> has_nan;
    const std::uint64_t d = table.num_rows;
    const std::uint64_t num_attributes = table.num_columns;
    if (auto lengths = check_row_lengths(table); !lengths) return fail(std::move(lengths.error()));
    if (use == EngineUse::Measuring) {
        if (setting != Engine::Auto) return setting;
        return d <= kMeasureRelationRows ? Engine::Relations : Engine::Orders;
    }
    const std::uint64_t nan_columns = d >= 2 && !strict ? attributes_with_nan(table, has_nan) : 0;
    Engine engine = setting;
    if (setting == Engine::Auto) {
        const std::uint64_t relations = index_bytes(d, num_attributes, nan_columns, Engine::Relations, strict);
        const bool fits = relations != 0 && ensure_allocatable(relations).has_value();
        const bool long_candidates = threshold < d / kRowsPerThresholdForLongCandidates;
        const bool relations_win = d <= kRowsForRelations || nan_columns > 0 ||
                                   (long_candidates && relations <= kRelationsForLongCandidates);
        engine = fits && relations_win ? Engine::Relations : Engine::Orders;
    }
    if (engine == Engine::Orders && nan_columns > 0) {
        const std::uint64_t bytes = index_bytes(d, num_attributes, nan_columns, Engine::Orders, false, false, grouped);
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
    return engine;
}

}  // namespace vgn
