// The private module function _set_engine: which engine later mine() calls use.
#include <string>

#include "calls.hpp"
#include "convert.hpp"
#include "core/engine.hpp"
#include "module.hpp"

namespace vgn::py {

namespace {

constexpr char kSetEngineDoc[] =
    "_set_engine(name)\n--\n\nChoose the engine of later mine() calls: 'auto', 'relations' or 'orders'.\n"
    "Returns the name of the previous choice.";

Result<Ref> choose_engine(const std::string& name) {
    const std::optional<Engine> engine = engine_from_name(name);
    if (!engine) return fail(ErrorKind::ValueError, "engine must be one of 'auto', 'relations', 'orders'");
    return to_python(engine_name(set_engine(*engine)));
}

PyMethodDef functions[] = {
    function_entry<kSetEngineDoc, choose_engine, Text>(),
};

}  // namespace

std::span<PyMethodDef> engine_functions() { return functions; }

}  // namespace vgn::py
