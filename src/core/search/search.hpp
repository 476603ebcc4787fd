// Enumeration of closed frequent gradual patterns: the sequential search, and the entry
// point that picks it or the parallel one.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engines/mining_types.hpp"
#include "core/types/error.hpp"
#include "core/types/found_patterns.hpp"

namespace vgn {

// Every closed frequent pattern from the empty one, depth first in pre-order, every
// closed pattern once, with trace lines when the context is verbose. A quiet run with
// more than one pool thread explores branches on the pool (mine_on_pool) with the same
// results. Calls context.check_interrupt about every 50 ms and stops with its error when
// it fails. Other errors: MemoryError only.
Result<FoundPatterns> mine_closed_patterns(const MiningContext& context);

// The parallel search (see parallel_search.cpp).
Result<FoundPatterns> mine_on_pool(const MiningContext& context, std::uint64_t threads);

}  // namespace vgn
