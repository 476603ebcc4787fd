// The private classes of a search split across processes: a table converted once for many
// searches, and the first places of a split run's patterns.
#pragma once

#include <memory>

#include "box.hpp"
#include "core/first_places.hpp"
#include "core/progress.hpp"
#include "core/subtree_search.hpp"

namespace vgn::py {

struct SplitTable {
    SearchTable table;
    std::unique_ptr<SearchProgress> counters;  // candidates measured by every search of the table
};

struct SplitPlaces {
    std::unique_ptr<FirstPlaces> places;
};

VGN_BOXED_CLASS(SplitTable, "_SearchTable");
VGN_BOXED_CLASS(SplitPlaces, "_FirstPlaces");

}  // namespace vgn::py
