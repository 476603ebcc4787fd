// Which engine mines or measures a table: the automatic choice, and the memory check of an
// engine asked for by name.
#pragma once

#include <cstdint>

#include "core/types/engine.hpp"
#include "core/types/column_table.hpp"
#include "core/types/error.hpp"

namespace vgn {

// What an engine is chosen for: mining at a threshold, or measuring given patterns.
enum class EngineUse { Mining, Measuring };

// The engine (Relations or Orders, never Auto) for this use of these rows, read strictly or
// not: `setting` itself, or for Engine::Auto the faster one that fits (mining also weighs
// the threshold, which measuring does not have). The item index is then built for that
// engine. IndexError for a short row (before anything is sized by the column count);
// MemoryError when mining by orders would need the relations of columns with missing
// values that cannot be allocated. `grouped`: the table has groups, whose ranks take
// twice the room (ItemIndex::groups).
Result<Engine> chosen_engine(const ColumnTable& table, EngineUse use, std::uint64_t threshold, bool strict,
                             Engine setting, bool grouped = false);

}  // namespace vgn
