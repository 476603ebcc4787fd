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

template <>
inline constexpr const char* class_name<BoolMatrix> = "BoolMatrix";
template <>
inline constexpr const char* class_name<MinerRecord> = "NativeGradualMiner";
template <>
inline constexpr const char* class_name<GradualItem> = "GradualItem";
template <>
inline constexpr const char* class_name<Variation> = "Variation";
template <>
inline constexpr const char* class_name<GradualPatternResult> = "GradualPatternResult";

template <>
PyTypeObject* class_type<BoolMatrix>() noexcept;
template <>
PyTypeObject* class_type<MinerRecord>() noexcept;
template <>
PyTypeObject* class_type<GradualItem>() noexcept;
template <>
PyTypeObject* class_type<Variation>() noexcept;
template <>
PyTypeObject* class_type<GradualPatternResult>() noexcept;

// compute_path_lengths and the other three path-length functions.
std::span<PyMethodDef> path_functions();

// Private functions: attributes of the module but not in __all__.
std::span<PyMethodDef> engine_functions();
std::span<PyMethodDef> front_end_functions();

}  // namespace vgn::py
