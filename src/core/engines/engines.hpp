// The one place that maps an engine value to its workspace type. A new engine adds its
// workspace here (and its index in conversion.cpp, its choice in engine_choice.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/types/engine.hpp"
#include "core/engines/engine_workspace.hpp"
#include "core/engines/orders/order_engine.hpp"
#include "core/engines/relations/relation_engine.hpp"
#include "core/runtime/memory.hpp"

namespace vgn {

static_assert(EngineWorkspace<RelationWorkspace>);
static_assert(EngineWorkspace<OrderWorkspace>);

// f(std::type_identity<Workspace>{}) for the workspace of `engine` (Relations or Orders;
// Auto is resolved before a search starts and reads as Relations here).
// No more threads than the workspaces of half the memory still available can hold (at
// least one), so that threads add speed, not a swap storm or a MemoryError.
template <EngineWorkspace Workspace>
std::uint64_t threads_within_memory(const MiningContext& context, std::uint64_t threads) {
    const std::uint64_t per_thread = std::max<std::uint64_t>(Workspace::bytes(context), 1);
    return std::clamp<std::uint64_t>(memory_available() / 2 / per_thread, 1, threads);
}

template <class F>
decltype(auto) with_workspace(Engine engine, F&& f) {
    if (engine == Engine::Orders) return std::forward<F>(f)(std::type_identity<OrderWorkspace>{});
    return std::forward<F>(f)(std::type_identity<RelationWorkspace>{});
}

}  // namespace vgn
