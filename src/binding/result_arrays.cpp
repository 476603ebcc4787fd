// The private function that hands the front end every result's item codes and support in
// one call: flat arrays instead of an attribute read per result object.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "binding/framework/arrays.hpp"
#include "binding/framework/calls.hpp"
#include "binding/framework/convert.hpp"
#include "binding/module.hpp"

namespace vgn::py {

namespace {

constexpr char kResultArraysDoc[] =
    "_result_arrays(results)\n--\n\nThe item codes, offsets and supports of a list of GradualPatternResult, as three "
    "array.array('Q'): the codes of results[i] are codes[offsets[i]:offsets[i + 1]] and its support is "
    "supports[i].";

// The results as a snapshot: a new list holding its own reference to each element, so
// another thread that changes the caller's list meanwhile cannot free what is read.
struct ResultList {
    using value_type = Ref;
    static Result<value_type> convert(PyObject* object) {
        if (!PyList_Check(object)) return fail(wrong_type(object, "list"));
        return checked(PyList_GetSlice(object, 0, PyList_Size(object)));
    }
};

Result<Ref> result_arrays(const Ref& snapshot) {
    PyObject* list = snapshot.get();
    const Py_ssize_t count = PyList_Size(list);
    // Every element is checked before anything is built, so a stray object fails the call whole.
    std::vector<const GradualPatternResult*> results;
    results.reserve(static_cast<std::size_t>(count));
    std::size_t total = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* element = PyList_GetItem(list, i);
        if (element == nullptr) return fail(python_error());
        auto box = instance_of<GradualPatternResult>(element);
        if (!box) {
            if (box.error().kind != ErrorKind::TypeError) return fail(std::move(box.error()));
            return fail(ErrorKind::TypeError, "results[" + std::to_string(i) + "]: " + box.error().message);
        }
        // A result's value never changes after it is made, and the snapshot keeps it alive.
        results.push_back(&(*box)->value);
        total += (*box)->value.item_codes.size();
    }
    std::vector<std::uint64_t> codes;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint64_t> supports;
    codes.reserve(total);
    offsets.reserve(results.size() + 1);
    supports.reserve(results.size());
    offsets.push_back(0);
    for (const GradualPatternResult* result : results) {
        codes.insert(codes.end(), result->item_codes.begin(), result->item_codes.end());
        offsets.push_back(codes.size());
        supports.push_back(result->support);
    }
    auto code_array = array_from(codes);
    if (!code_array) return code_array;
    auto offset_array = array_from(offsets);
    if (!offset_array) return offset_array;
    auto support_array = array_from(supports);
    if (!support_array) return support_array;
    return to_tuple(std::move(*code_array), std::move(*offset_array), std::move(*support_array));
}

PyMethodDef functions[] = {
    function_entry<kResultArraysDoc, result_arrays, ResultList>(),
};

}  // namespace

std::span<PyMethodDef> result_array_functions() { return functions; }

}  // namespace vgn::py
