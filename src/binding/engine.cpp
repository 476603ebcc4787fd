// The private module function _set_engine: which engine later mine() calls use.
#include "binding/framework/calls.hpp"
#include "binding/framework/convert.hpp"
#include "binding/module.hpp"
#include "core/types/engine.hpp"

namespace vgn::py {

namespace {

constexpr char kSetEngineDoc[] =
    "_set_engine(name)\n--\n\nChoose the engine of later mine() calls: 'auto', 'relations' or 'orders'.\n"
    "Returns the name of the previous choice.";

Result<Ref> choose_engine(Engine engine) { return to_python(engine_name(set_engine(engine))); }

PyMethodDef functions[] = {
    function_entry<kSetEngineDoc, choose_engine, EngineName>(),
};

}  // namespace

std::span<PyMethodDef> engine_functions() { return functions; }

}  // namespace vgn::py
