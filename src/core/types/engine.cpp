/*
 * Maps engines to names and back; the reverse lookup compares against engine_name itself, so the
 * spellings live in one switch and matching is exact, case included.
 */
#include "core/types/engine.hpp"

namespace vgn {

std::string_view engine_name(Engine engine) {
    switch (engine) {
        case Engine::Relations:
            return "relations";
        case Engine::Orders:
            return "orders";
        case Engine::Auto:
            break;
    }
    return "auto";
}

std::optional<Engine> engine_from_name(std::string_view name) {
    for (Engine engine : {Engine::Auto, Engine::Relations, Engine::Orders}) {
        if (engine_name(engine) == name) return engine;
    }
    return std::nullopt;
}

}  // namespace vgn
