// Access flags and the creation of the module's classes.
#include "binding/framework/box.hpp"

#include <string>

namespace vgn::py {

Result<Access> Access::shared(AccessFlag& flag) {
    if (flag.state < 0) return fail(ErrorKind::RuntimeError, "Already mutably borrowed");
    return Access(flag, 1);
}

Result<Access> Access::exclusive(AccessFlag& flag) {
    if (flag.state != 0) return fail(ErrorKind::RuntimeError, "Already borrowed");
    return Access(flag, -1);
}

Error not_constructed(const char* name) {
    return Error{ErrorKind::TypeError, std::string(name) + " object was not made by its constructor"};
}

bool ready_type(PyTypeObject& type, PyNumberMethods& numbers, const char* name, const char* doc, Py_ssize_t basic_size,
                destructor dealloc, const ClassSlots& slots, Status (*finish)(PyObject*)) noexcept {
    if ((PyType_GetFlags(&type) & Py_TPFLAGS_READY) == 0) {
        // The hosts' messages show tp_name as it is ("unhashable type: 'BoolMatrix'"), so it is the
        // bare name. Both take a static type's __module__ from a dotted tp_name only, so the class
        // reports "builtins" and pickle cannot find it by name: __reduce__ names a module function.
        type.tp_name = name;
        Py_SET_REFCNT(reinterpret_cast<PyObject*>(&type), 1);
        type.tp_basicsize = basic_size;
        type.tp_itemsize = 0;
        type.tp_flags = Py_TPFLAGS_DEFAULT;  // no Py_TPFLAGS_BASETYPE: final
#ifdef Py_TPFLAGS_IMMUTABLETYPE
        type.tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
#endif
        type.tp_doc = doc;
        type.tp_dealloc = dealloc;
        type.tp_new = slots.construct;
        type.tp_methods = slots.methods;
        type.tp_getset = slots.attributes;
        type.tp_repr = slots.repr;
        type.tp_str = slots.str;
        type.tp_richcompare = slots.compare;
        type.tp_hash = slots.hash;
        if (slots.to_int != nullptr) {
            numbers.nb_int = slots.to_int;
            type.tp_as_number = &numbers;
        }
        if (PyType_Ready(&type) != 0) return false;
    }
    if (finish != nullptr) {
        if (auto status = finish(reinterpret_cast<PyObject*>(&type)); !status) {
            raise_error(status.error());
            return false;
        }
    }
    return true;
}

Status add_class_attribute(PyObject* type, const char* name, PyObject* value) {
    PyObject* dict = reinterpret_cast<PyTypeObject*>(type)->tp_dict;
    if (auto status = checked_status(PyDict_SetItemString(dict, name, value)); !status) return status;
    PyType_Modified(reinterpret_cast<PyTypeObject*>(type));
    return {};
}

}  // namespace vgn::py
