// The one engine enum: bit relations, rank orders, or the automatic choice per call.
#pragma once

#include <optional>
#include <string_view>

namespace vgn {

enum class Engine { Auto, Relations, Orders };

// "auto", "relations", "orders"
std::string_view engine_name(Engine engine);
std::optional<Engine> engine_from_name(std::string_view name);

}  // namespace vgn
