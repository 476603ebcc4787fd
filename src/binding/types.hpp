// The module's type objects and the conversions of native values into new Python objects.
#pragma once

#include "core/datatypes.hpp"
#include "python.hpp"

namespace vgn::py {

// Each returns the process-wide type object (borrowed), creating it on first use;
// null with the Python error set if it cannot be created.
PyTypeObject* bool_matrix_type() noexcept;
PyTypeObject* miner_type() noexcept;
PyTypeObject* gradual_item_type() noexcept;
PyTypeObject* variation_type() noexcept;
PyTypeObject* pattern_result_type() noexcept;

Result<Ref> wrap_variation(Variation variation);
Result<Ref> wrap_gradual_item(const GradualItem& item);
Result<Ref> wrap_pattern_result(GradualPatternResult result);

}  // namespace vgn::py
