// Which engine mines or measures a table: the automatic choice, and the memory check of an
// engine asked for by name.
#pragma once

#include <cstdint>

#include "core/types/engine.hpp"
#include "core/types/column_table.hpp"
#include "core/types/error.hpp"

namespace vgn {

// The engine (Relations or Orders, never Auto) that mines these rows at this threshold,
// read strictly or not: `setting` itself, or for Engine::Auto the faster one that fits.
// The item index is then built for that engine. IndexError for a short row (before
// anything is sized by the column count); MemoryError when the order engine would need the
// relations of columns with missing values that cannot be allocated.
Result<Engine> mining_engine(const ColumnTable& table, std::uint64_t threshold, bool strict, Engine setting);

// The engine that counts the measures of patterns on a table of `rows` rows: `setting`,
// or for Engine::Auto relations on small tables and orders beyond.
Engine measuring_engine(std::uint64_t rows, Engine setting);

}  // namespace vgn
