// The one engine enum: bit relations, rank orders, or the automatic choice per run.
#pragma once

#include <optional>
#include <string_view>

namespace vgn {

enum class Engine { Auto, Relations, Orders };

// "auto", "relations", "orders"
std::string_view engine_name(Engine engine);
std::optional<Engine> engine_from_name(std::string_view name);

// The process default, for a call that names no engine (the binding reads it; the core
// takes the engine of each run from its caller). set_engine returns the previous one.
Engine set_engine(Engine engine);
Engine current_engine();

}  // namespace vgn
