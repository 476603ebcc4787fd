#include "core/types/engine.hpp"

#include <atomic>

namespace vgn {
namespace {

std::atomic<Engine> setting{Engine::Auto};

}  // namespace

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

Engine set_engine(Engine engine) { return setting.exchange(engine); }

Engine current_engine() { return setting.load(); }

}  // namespace vgn
