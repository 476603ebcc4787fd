// The private class _MeasureTable: measures of given patterns over a table converted once.
#pragma once

#include "binding/framework/box.hpp"
#include "core/measures/pattern_measures.hpp"

namespace vgn::py {

VGN_BOXED_CLASS(MeasureTable, "_MeasureTable");

}  // namespace vgn::py
