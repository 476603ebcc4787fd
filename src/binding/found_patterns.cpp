// Found patterns as GradualPatternResult objects or as array.array, copied from the core's
// flat lists.
#include "binding/found_patterns.hpp"

#include <utility>

#include "binding/framework/arrays.hpp"
#include "binding/framework/convert.hpp"
#include "binding/module.hpp"

namespace vgn::py {

// Each result is built first and then put into the next empty slot of a list already at full
// length. When a conversion fails, the early return drops the partly filled list, whose remaining
// slots are still null.
Result<Ref> result_objects(const FoundPatterns& found) {
    auto list = checked(PyList_New(static_cast<Py_ssize_t>(found.size())));
    if (!list) return list;
    for (std::uint64_t p = 0; p < found.size(); ++p) {
        auto result = to_python(pattern_result_from_codes(found.pattern(p), found.supports[p]));
        if (!result) return result;
        // PyList_SetItem takes over the result's reference.
        PyList_SetItem(list->get(), static_cast<Py_ssize_t>(p), result->release());
    }
    return list;
}

Result<Ref> found_arrays(FoundPatterns&& found, std::vector<std::uint64_t>* counts) {
    // The lists now belong to this function, and `array_from`, given a non-const lvalue, empties
    // each one after its copy. An error return frees those not yet converted.
    FoundPatterns taken = std::move(found);
    auto codes = array_from(taken.codes);
    if (!codes) return codes;
    auto offsets = array_from(taken.offsets);
    if (!offsets) return offsets;
    auto supports = array_from(taken.supports);
    if (!supports) return supports;
    // The caller's own vector is emptied here, through the pointer.
    auto counted = counts != nullptr ? array_from(*counts) : none();
    if (!counted) return counted;
    return to_tuple(std::move(*codes), std::move(*offsets), std::move(*supports), std::move(*counted));
}

}  // namespace vgn::py
