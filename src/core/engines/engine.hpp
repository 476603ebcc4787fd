// Which engine measures candidates: bit relations, rank orders, or a choice per run.
#pragma once

#include <optional>
#include <string_view>

namespace vgn {

enum class Engine { Auto, Relations, Orders };

// "auto", "relations", "orders"
std::string_view engine_name(Engine engine);
std::optional<Engine> engine_from_name(std::string_view name);

// The process-wide setting read when mine() starts; returns the previous one.
Engine set_engine(Engine engine);
Engine current_engine();

}  // namespace vgn
