// The one place that maps an engine value to its types: the workspace the search runs on
// and the one the measures run on. A new engine adds its types here (and its index in
// conversion.cpp, its choice in engine_choice.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/types/engine.hpp"
#include "core/engines/engine_workspace.hpp"
#include "core/engines/measure_workspace.hpp"
#include "core/engines/orders/order_engine.hpp"
#include "core/engines/orders/order_measures.hpp"
#include "core/engines/relations/relation_engine.hpp"
#include "core/engines/relations/relation_measures.hpp"
#include "core/runtime/memory.hpp"

namespace vgn {

struct RelationEngine {
    using Search = RelationWorkspace;
    using Measures = RelationMeasures;
};
struct OrderEngine {
    using Search = OrderWorkspace;
    using Measures = OrderMeasures;
};

static_assert(EngineWorkspace<RelationEngine::Search> && MeasureWorkspace<RelationEngine::Measures>);
static_assert(EngineWorkspace<OrderEngine::Search> && MeasureWorkspace<OrderEngine::Measures>);

// No more threads than the workspaces of half the memory still available can hold (at
// least one), so that threads add speed, not a swap storm or a MemoryError.
template <EngineWorkspace Workspace>
std::uint64_t threads_within_memory(const MiningContext& context, std::uint64_t threads) {
    const std::uint64_t per_thread = std::max<std::uint64_t>(Workspace::bytes(context), 1);
    return std::clamp<std::uint64_t>(memory_available() / 2 / per_thread, 1, threads);
}

// f(std::type_identity<EngineTypes>{}) for the types of `engine` (Relations or Orders;
// Auto is resolved before a search or a measure starts and reads as Relations here).
template <class F>
decltype(auto) with_engine(Engine engine, F&& f) {
    if (engine == Engine::Orders) return std::forward<F>(f)(std::type_identity<OrderEngine>{});
    return std::forward<F>(f)(std::type_identity<RelationEngine>{});
}

// f(std::type_identity<Workspace>{}) for the search workspace of `engine`.
template <class F>
decltype(auto) with_workspace(Engine engine, F&& f) {
    return with_engine(engine, [&]<class Types>(std::type_identity<Types>) -> decltype(auto) {
        return std::forward<F>(f)(std::type_identity<typename Types::Search>{});
    });
}

// f(std::type_identity<Measures>{}) for the measure workspace of `engine`.
template <class F>
decltype(auto) with_measure_workspace(Engine engine, F&& f) {
    return with_engine(engine, [&]<class Types>(std::type_identity<Types>) -> decltype(auto) {
        return std::forward<F>(f)(std::type_identity<typename Types::Measures>{});
    });
}

}  // namespace vgn
