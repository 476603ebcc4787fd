// Access flags and the creation of the module's classes.
#include "box.hpp"

#include <string>
#include <vector>

#include "module.hpp"

namespace vgn::py {

// Guards boxed values against conflicting use and builds the heap types of the module's classes.
// The flag counts readers upwards and holds -1 for a writer: with two readers it is 2, a third
// makes it 3, and a writer is refused until it is back at 0. The type builder gathers the slots a
// class provides into a table, creates the type from it and then corrects its name.
Result<Access> Access::shared(AccessFlag& flag) {
    if (flag.state < 0) return fail(ErrorKind::RuntimeError, "Already mutably borrowed");
    return Access(flag, 1);
}

Result<Access> Access::exclusive(AccessFlag& flag) {
    if (flag.state != 0) return fail(ErrorKind::RuntimeError, "Already borrowed");
    return Access(flag, -1);
}

namespace {

template <class Pointer>
void add_slot(std::vector<PyType_Slot>& slots, int id, Pointer* pointer) {
    // A slot that is left out is inherited from object, such as comparison by identity.
    if (pointer != nullptr) slots.push_back(PyType_Slot{id, reinterpret_cast<void*>(pointer)});
}

}  // namespace

Result<Ref> create_type(const char* name, const char* doc, int basic_size, destructor dealloc,
                        const ClassSlots& slots) {
    std::vector<PyType_Slot> table;
    add_slot(table, Py_tp_doc, const_cast<char*>(doc));
    add_slot(table, Py_tp_dealloc, dealloc);
    add_slot(table, Py_tp_new, slots.construct);
    add_slot(table, Py_tp_methods, slots.methods);
    add_slot(table, Py_tp_getset, slots.attributes);
    add_slot(table, Py_tp_repr, slots.repr);
    add_slot(table, Py_tp_str, slots.str);
    add_slot(table, Py_nb_int, slots.to_int);
    add_slot(table, Py_tp_richcompare, slots.compare);
    add_slot(table, Py_tp_hash, slots.hash);
    // The entry with id 0 ends the table, so it must come last.
    table.push_back(PyType_Slot{0, nullptr});
    // A dotted PyType_Spec name gives the type its __module__ (a bare one is deprecated);
    // setting __name__ afterwards makes the type name itself the bare class name.
    const std::string qualified = std::string(kModuleName) + "." + name;
    PyType_Spec spec{};
    spec.name = qualified.c_str();
    spec.basicsize = basic_size;
    spec.itemsize = 0;
    // Without Py_TPFLAGS_BASETYPE, Python code cannot subclass the type.
    spec.flags = Py_TPFLAGS_DEFAULT;
    spec.slots = table.data();
    auto type = checked(PyType_FromSpec(&spec));
    if (!type) return type;
    Ref bare = Ref::steal(PyUnicode_FromString(name));
    if (!bare) return fail(python_error());
    if (auto status = checked_status(PyObject_SetAttrString(type->get(), "__name__", bare.get())); !status) {
        return fail(status.error());
    }
    return type;
}

}  // namespace vgn::py
