// The private class _MeasureTable: measures of given patterns over a table converted once.
#pragma once

#include "box.hpp"
#include "core/pattern_measures.hpp"

namespace vgn::py {

VGN_BOXED_CLASS(MeasureTable, "_MeasureTable");

}  // namespace vgn::py
