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

template <>
inline constexpr const char* class_name<SplitTable> = "_SearchTable";
template <>
inline constexpr const char* class_name<SplitPlaces> = "_FirstPlaces";

template <>
PyTypeObject* class_type<SplitTable>() noexcept;
template <>
PyTypeObject* class_type<SplitPlaces>() noexcept;

}  // namespace vgn::py
