// The private classes of a search split across processes: the searches of a table at a
// threshold, the first places of a split run's patterns, and the plan of its tasks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "binding/framework/box.hpp"
#include "core/runtime/progress.hpp"
#include "core/search/first_places.hpp"
#include "core/search/split_plan.hpp"
#include "core/search/subtree_search.hpp"
#include "core/table/prepared_table.hpp"

namespace vgn::py {

// The searches of one table at one threshold, over the _Table it keeps alive (whose
// indexes the searches read).
struct SplitTable {
    Ref owner;
    SearchTable table;
    std::unique_ptr<SearchProgress> counters;  // candidates measured by every search of the table
    std::uint64_t threads = 0;  // the pool::CallThreads bound of every call on it (0: none)
};

struct SplitPlaces {
    std::unique_ptr<FirstPlaces> places;
};

// The plan of a split run over a table it keeps alive (whose index the plan reads).
struct PlanBox {
    Ref table;
    Ref split;  // the caller's split rule, or empty
    std::unique_ptr<SplitPlan> plan;
    std::uint64_t threads = 0;  // the bound of its table's calls, for its listing
};

VGN_BOXED_CLASS(SplitTable, "_Search");
VGN_BOXED_CLASS(PlanBox, "_SplitPlan");
VGN_BOXED_CLASS(SplitPlaces, "_FirstPlaces");

// _Table.search(threshold, engine, num_threads): a new _Search of the table.
Result<Ref> new_search(std::pair<Ref, const PreparedTable*> table, std::uint64_t threshold,
                       std::optional<Engine> engine, std::optional<std::uint64_t> num_threads);

}  // namespace vgn::py
