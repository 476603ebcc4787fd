// What the module registers: each exposed class (the native value its instances box, its
// name, its class object) and each family of module functions. Each is defined in the
// file of its class or family; module.cpp registers them.
#pragma once

#include <span>

#include "binding/framework/box.hpp"
#include "core/matrix/matrix.hpp"
#include "core/table/miner.hpp"
#include "core/types/datatypes.hpp"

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
std::span<PyMethodDef> bool_matrix_functions();  // the reconstructor that __reduce__ names
std::span<PyMethodDef> datatype_functions();     // the same for Variation, GradualItem and GradualPatternResult
std::span<PyMethodDef> front_end_functions();
std::span<PyMethodDef> measure_functions();
std::span<PyMethodDef> kernel_functions();
std::span<PyMethodDef> result_array_functions();  // every result's codes and support in one call

// The module function `name` (a new reference), looked up as pickle does when it loads:
// the classes' bare names give them no module, so their __reduce__ names a module function.
Result<Ref> module_function(const char* name);

}  // namespace vgn::py
