// The private classes of a search split across processes: a table converted once for many
// searches, and the first places of a split run's patterns.
#pragma once

#include <memory>

#include "binding/framework/box.hpp"
#include "core/runtime/progress.hpp"
#include "core/search/first_places.hpp"
#include "core/search/split_plan.hpp"
#include "core/search/subtree_search.hpp"

namespace vgn::py {

struct SplitTable {
    SearchTable table;
    std::unique_ptr<SearchProgress> counters;  // candidates measured by every search of the table
};

struct SplitPlaces {
    std::unique_ptr<FirstPlaces> places;
};

// The plan of a split run over a table it keeps alive (whose index the plan reads).
struct PlanBox {
    Ref table;
    Ref split;  // the caller's split rule, or empty
    std::unique_ptr<SplitPlan> plan;
};

VGN_BOXED_CLASS(SplitTable, "_SearchTable");
VGN_BOXED_CLASS(PlanBox, "_SplitPlan");
VGN_BOXED_CLASS(SplitPlaces, "_FirstPlaces");

}  // namespace vgn::py
