// What the module registers: each exposed class (the native value its instances box, its
// name, its class object) and each family of module functions. Each is defined in the
// file of its class or family; module.cpp registers them.
#pragma once

#include <span>

#include "box.hpp"
#include "core/datatypes.hpp"
#include "core/matrix.hpp"
#include "core/miner.hpp"

namespace vgn::py {

inline constexpr const char* kModuleName = "vantor_gradual_native";

VGN_BOXED_CLASS(BoolMatrix, "BoolMatrix");
VGN_BOXED_CLASS(MinerRecord, "NativeGradualMiner");
VGN_BOXED_CLASS(GradualItem, "GradualItem");
VGN_BOXED_CLASS(Variation, "Variation");
VGN_BOXED_CLASS(GradualPatternResult, "GradualPatternResult");

// compute_path_lengths and the other three path-length functions.
std::span<PyMethodDef> path_functions();

// Private functions: attributes of the module but not in __all__.
std::span<PyMethodDef> engine_functions();
std::span<PyMethodDef> front_end_functions();
std::span<PyMethodDef> measure_functions();
std::span<PyMethodDef> kernel_functions();

}  // namespace vgn::py
