// The module: its definition, the registration of its classes and functions, and its entry point.
#include <string>

#include "binding/framework/errors.hpp"
#include "binding/framework/interrupt.hpp"
#include "binding/module.hpp"
#include "binding/split_search.hpp"
#include "binding/table.hpp"

namespace vgn::py {

namespace {

// Builds the extension module once and hands the same object out afterwards. The entry point
// creates the module, notes the main thread, runs the registrations in table order, adds the
// version and only then stores the module in cached_module. Public names go through add_public
// into __all__, while names with a leading underscore become attributes only. Each step returns a
// Status, and the first failure ends the initialisation with its Python error.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    kModuleName,
    "Python module for Native-accelerated gradual pattern mining",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Set once the first initialisation has succeeded; never emptied.
PyObject* cached_module = nullptr;

// Appends `name` to __all__ (creating it on first use).
Status add_to_all(PyObject* module, const char* name) {
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        // Only a missing __all__ leads to a new list; another error from the lookup is passed on
        // instead of being hidden by the clear below.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(python_error());
        PyErr_Clear();
        all = Ref::steal(PyList_New(0));
        if (!all) return fail(python_error());
        // The module gets the list while it is still empty. Both refer to the same object, so the
        // append at the end shows in the module without setting the attribute again.
        if (auto status = checked_status(PyObject_SetAttrString(module, "__all__", all.get())); !status) return status;
    }
    Ref text = Ref::steal(PyUnicode_FromString(name));
    if (!text) return fail(python_error());
    return checked_status(PyList_Append(all.get(), text.get()));
}

// Names are appended as they are registered, so the order of the registrations decides the order
// of __all__.
Status add_public(PyObject* module, const char* name, PyObject* object) {
    if (auto status = add_to_all(module, name); !status) return status;
    return checked_status(PyObject_SetAttrString(module, name, object));
}

// A public class goes into __all__; a private one (a leading underscore) only into the module.
template <class T>
Status register_class(PyObject* module) {
    PyTypeObject* type = class_type<T>();
    if (type == nullptr) {
        // The pending error is taken out first, because the calls that build the new exception
        // must not run with one already set.
        PendingError cause = take_pending_error();
        const std::string message = std::string("An error occurred while initializing class ") + class_name<T>;
        // The exception is created as an object here, not raised from a message, so that the
        // original error can be attached as its cause before it is raised.
        Ref error = Ref::steal(PyObject_CallFunction(PyExc_RuntimeError, "s", message.c_str()));
        if (!error) return fail(python_error());
        // PyException_SetCause takes over the reference to the cause.
        if (cause.value) PyException_SetCause(error.get(), cause.value.release());
        // Setting the error takes a reference of its own, so the Ref still drops the one it holds.
        PyErr_SetObject(PyExc_RuntimeError, error.get());
        return fail(python_error());
    }
    // The type pointer is used without taking ownership; the module attribute adds its own
    // reference.
    PyObject* object = reinterpret_cast<PyObject*>(type);
    if (class_name<T>[0] == '_') return checked_status(PyObject_SetAttrString(module, class_name<T>, object));
    return add_public(module, class_name<T>, object);
}

// Each function of the family; a name with a leading underscore stays out of __all__.
Status register_functions(PyObject* module, std::span<PyMethodDef> family) {
    // This name becomes the __module__ of each function.
    Ref module_name = Ref::steal(PyUnicode_FromString(kModuleName));
    if (!module_name) return fail(python_error());
    // The loop must go by reference: the function object stores the address of its definition, and
    // the address of a loop copy would dangle after the iteration.
    for (PyMethodDef& definition : family) {
        Ref function = Ref::steal(PyCFunction_NewEx(&definition, module, module_name.get()));
        if (!function) return fail(python_error());
        const char* name = definition.ml_name;
        auto status = name[0] == '_' ? checked_status(PyObject_SetAttrString(module, name, function.get()))
                                     : add_public(module, name, function.get());
        if (!status) return status;
    }
    return {};
}

// This and the similar wrappers below bind a family to the one-argument signature that the
// registration table requires.
Status register_path_functions(PyObject* module) { return register_functions(module, path_functions()); }

Status register_front_end_functions(PyObject* module) { return register_functions(module, front_end_functions()); }

Status register_measure_functions(PyObject* module) { return register_functions(module, measure_functions()); }

// Two families share one registration, and the second is not tried when the first fails.
Status register_reconstructors(PyObject* module) {
    if (auto status = register_functions(module, bool_matrix_functions()); !status) return status;
    return register_functions(module, datatype_functions());
}

Status register_kernel_functions(PyObject* module) { return register_functions(module, kernel_functions()); }

// In the order of __all__; the private functions last.
constexpr Status (*kRegistrations[])(PyObject*) = {
    register_class<BoolMatrix>,  register_path_functions, register_class<MinerRecord>, register_class<GradualItem>,
    register_class<Variation>, register_class<GradualPatternResult>,
    register_front_end_functions,
    register_class<SplitTable>, register_class<SplitPlaces>, register_class<PlanBox>, register_class<PreparedTable>,
    register_measure_functions, register_reconstructors, register_kernel_functions, register_pattern_limit,
    [](PyObject* module) { return register_functions(module, result_array_functions()); },
};

// The main thread is noted before anything is registered, and the loop stops at the first
// registration that fails.
Status initialize_module(PyObject* module) {
    if (auto status = remember_main_thread(); !status) return status;
    for (auto registration : kRegistrations) {
        if (auto status = registration(module); !status) return status;
    }
    return {};
}

}  // namespace

// Going through the import system gives the module already loaded when there is one; the caller
// gets an owned reference to the attribute.
Result<Ref> module_function(const char* name) {
    Ref module = Ref::steal(PyImport_ImportModule(kModuleName));
    if (!module) return fail(python_error());
    return checked(PyObject_GetAttrString(module.get(), name));
}

}  // namespace vgn::py

// The interpreter finds this symbol by name, PyInit_ followed by the module's name, so it needs C
// linkage and default visibility.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_vantor_gradual_native() {
    using namespace vgn::py;
    return guarded([]() -> vgn::Result<Ref> {
        // A repeated initialisation returns the first module; borrow adds the reference that the
        // interpreter will own.
        if (cached_module != nullptr) return Ref::borrow(cached_module);
        auto module = checked(PyModule_Create2(&module_definition, 1013));
        if (!module) return module;
        // On failure the local handle drops the half-filled module and cached_module stays null,
        // so a later import starts afresh.
        if (auto status = initialize_module(module->get()); !status) return vgn::fail(status.error());
        // The package version (set by the build from pyproject.toml), kept out of __all__.
        if (PyModule_AddStringConstant(module->get(), "__version__", VGN_VERSION) != 0) {
            return vgn::fail(python_error());
        }
        // The copy adds a second reference and release leaves it with the static pointer, so the
        // cache keeps one and the returned module carries the other.
        cached_module = Ref(*module).release();
        return module;
    });
}
