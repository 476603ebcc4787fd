// The Python classes Variation, GradualItem and GradualPatternResult.
#include <string>

#include "types.hpp"

namespace vgn::py {

namespace {

// ---- Variation ----------------------------------------------------------------

constexpr const char* kVariationDoc = "Direction of variation for a gradual item";

PyObject* variation_new(PyTypeObject*, PyObject*, PyObject*) noexcept {
    PyErr_SetString(PyExc_TypeError, "No constructor defined for Variation");
    return nullptr;
}

PyObject* variation_repr(PyObject* self) noexcept {
    return guarded([&]() -> Result<Ref> {
        return to_python(box_of<Variation>(self)->value == Variation::Increase ? "Variation.Increase"
                                                                               : "Variation.Decrease");
    });
}

PyObject* variation_str(PyObject* self) noexcept {
    return guarded([&]() -> Result<Ref> {
        const char sign = variation_sign(box_of<Variation>(self)->value);
        return to_python(std::string_view(&sign, 1));
    });
}

PyObject* variation_int(PyObject* self) noexcept {
    return guarded([&]() -> Result<Ref> { return to_python(variation_value(box_of<Variation>(self)->value)); });
}

// Unpickles to the class attribute itself, through getattr(Variation, name).
PyObject* variation_reduce(PyObject* self, PyObject*) noexcept {
    return guarded([&]() -> Result<Ref> {
        Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
        if (!builtins) return fail(python_error());
        Ref getattr = Ref::steal(PyObject_GetAttrString(builtins.get(), "getattr"));
        if (!getattr) return fail(python_error());
        const char* name = box_of<Variation>(self)->value == Variation::Increase ? "Increase" : "Decrease";
        return checked(Py_BuildValue("(O(Os))", getattr.get(), reinterpret_cast<PyObject*>(Py_TYPE(self)), name));
    });
}

PyMethodDef variation_methods[] = {
    {"__reduce__", as_method(variation_reduce), METH_NOARGS, "__reduce__($self)\n--\n\nPickle support"},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* variation_richcompare(PyObject* self, PyObject* other, int op) noexcept {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    PyTypeObject* type = variation_type();
    if (type == nullptr) return nullptr;
    const auto own = static_cast<long long>(variation_value(box_of<Variation>(self)->value));
    long long theirs = 0;
    if (PyObject_TypeCheck(other, type)) {
        theirs = static_cast<long long>(variation_value(box_of<Variation>(other)->value));
    } else {
        theirs = PyLong_AsLongLong(other);
        if (theirs == -1 && PyErr_Occurred() != nullptr) {
            // Not an integer: the comparison does not apply, the interpreter falls back.
            PyErr_Clear();
            Py_RETURN_NOTIMPLEMENTED;
        }
    }
    const bool equal = own == theirs;
    return PyBool_FromLong((op == Py_EQ) == equal ? 1 : 0);
}

// ---- GradualItem --------------------------------------------------------------

constexpr const char* kGradualItemDoc =
    "GradualItem(attribute_index, variation)\n--\n\n"
    "A gradual item represents an attribute with a direction of variation\n\n"
    "For example, \"Age+\" means increasing age, \"Salary-\" means decreasing salary.\n"
    "Items are encoded as: attribute_index * 2 + (0 for +, 1 for -)";
constexpr const char* kToCodeDoc = "to_code($self)\n--\n\nConvert to integer encoding: 2*k for +, 2*k+1 for -";
constexpr const char* kFromCodeDoc = "from_code(code)\n--\n\nCreate from integer encoding";

const GradualItem& item_of(PyObject* self) { return box_of<GradualItem>(self)->value; }

PyObject* gradual_item_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guarded([&]() -> Result<Ref> {
        static const Signature signature = parse_signature(kGradualItemDoc);
        auto bound = bind(signature, args, kwargs);
        if (!bound) return fail(bound.error());
        auto index = to_u64((*bound)[0], "attribute_index");
        if (!index) return fail(index.error());
        auto variation = to_instance<Variation>((*bound)[1], variation_type(), "Variation", "variation");
        if (!variation) return fail(variation.error());
        return wrap(type, GradualItem{*index, (*variation)->value});
    });
}

PyObject* gradual_item_attribute_index(PyObject* self, void*) noexcept {
    return guarded([&]() -> Result<Ref> { return to_python(item_of(self).attribute_index); });
}

PyObject* gradual_item_variation(PyObject* self, void*) noexcept {
    return guarded([&]() -> Result<Ref> { return wrap_variation(item_of(self).variation); });
}

PyObject* gradual_item_to_code(PyObject* self, PyObject*) noexcept {
    return guarded([&]() -> Result<Ref> { return to_python(item_code(item_of(self))); });
}

PyObject* gradual_item_from_code(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return guarded([&]() -> Result<Ref> {
        static const Signature signature = parse_signature(kFromCodeDoc);
        auto bound = bind(signature, args, kwargs);
        if (!bound) return fail(bound.error());
        auto code = to_u64((*bound)[0], "code");
        if (!code) return fail(code.error());
        return wrap_gradual_item(item_from_code(*code));
    });
}

PyObject* gradual_item_str(PyObject* self) noexcept {
    return guarded([&]() -> Result<Ref> { return to_python(item_text(item_of(self))); });
}

PyObject* gradual_item_repr(PyObject* self) noexcept {
    return guarded([&]() -> Result<Ref> { return to_python("GradualItem(" + item_text(item_of(self)) + ")"); });
}

Py_hash_t gradual_item_hash(PyObject* self) noexcept {
    return static_cast<Py_hash_t>(item_hash(item_of(self)));
}

PyObject* gradual_item_richcompare(PyObject* self, PyObject* other, int op) noexcept {
    PyTypeObject* type = gradual_item_type();
    if (type == nullptr) return nullptr;
    if (op == Py_EQ) {
        if (!PyObject_TypeCheck(other, type)) Py_RETURN_NOTIMPLEMENTED;
        return PyBool_FromLong(item_of(self) == item_of(other) ? 1 : 0);
    }
    if (op == Py_NE) {
        // The negation of the full equality, so that the other operand's __eq__ takes part.
        Ref equal = Ref::steal(PyObject_RichCompare(self, other, Py_EQ));
        if (!equal) return nullptr;
        const int truth = PyObject_IsTrue(equal.get());
        if (truth < 0) return nullptr;
        return PyBool_FromLong(truth == 0 ? 1 : 0);
    }
    Py_RETURN_NOTIMPLEMENTED;
}

// Pickles rebuild through the constructor, which checks its arguments.
PyObject* gradual_item_reduce(PyObject* self, PyObject*) noexcept {
    return guarded([&]() -> Result<Ref> {
        auto index = to_python(item_of(self).attribute_index);
        if (!index) return index;
        auto variation = wrap_variation(item_of(self).variation);
        if (!variation) return variation;
        return checked(Py_BuildValue("(O(OO))", reinterpret_cast<PyObject*>(Py_TYPE(self)), index->get(), variation->get()));
    });
}

PyMethodDef gradual_item_methods[] = {
    {"__reduce__", as_method(gradual_item_reduce), METH_NOARGS, "__reduce__($self)\n--\n\nPickle support"},
    {"to_code", as_method(gradual_item_to_code), METH_NOARGS, kToCodeDoc},
    {"from_code", as_method(gradual_item_from_code), METH_VARARGS | METH_KEYWORDS | METH_STATIC, kFromCodeDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef gradual_item_attributes[] = {
    {"attribute_index", gradual_item_attribute_index, nullptr, nullptr, nullptr},
    {"variation", gradual_item_variation, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- GradualPatternResult -----------------------------------------------------

constexpr const char* kPatternResultDoc =
    "GradualPatternResult(items, support)\n--\n\nResult of gradual pattern mining (returned to Python)";

const GradualPatternResult& result_of(PyObject* self) { return box_of<GradualPatternResult>(self)->value; }

// Any sequence of GradualItem objects except a str.
Result<std::vector<GradualItem>> items_argument(PyObject* object) {
    constexpr const char* name = "items";
    if (PyUnicode_Check(object)) {
        return fail(argument_error(str_refused("a sequence of items"), name));
    }
    if (!PySequence_Check(object)) return fail(argument_error(wrong_type(object, "Sequence"), name));
    PyTypeObject* item_type = gradual_item_type();
    if (item_type == nullptr) return fail(python_error());
    std::vector<GradualItem> items;
    items.reserve(capacity_hint(object));
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) return fail(argument_error(python_error(), name));
    while (Ref element = Ref::steal(PyIter_Next(iterator.get()))) {
        if (!PyObject_TypeCheck(element.get(), item_type)) {
            return fail(argument_error(wrong_type(element.get(), "GradualItem"), name));
        }
        items.push_back(item_of(element.get()));
    }
    if (PyErr_Occurred() != nullptr) return fail(argument_error(python_error(), name));
    return items;
}

PyObject* pattern_result_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guarded([&]() -> Result<Ref> {
        static const Signature signature = parse_signature(kPatternResultDoc);
        auto bound = bind(signature, args, kwargs);
        if (!bound) return fail(bound.error());
        auto items = items_argument((*bound)[0]);
        if (!items) return fail(items.error());
        auto support = to_u64((*bound)[1], "support");
        if (!support) return fail(support.error());
        return wrap(type, make_pattern_result(std::move(*items), *support));
    });
}

PyObject* pattern_result_items(PyObject* self, void*) noexcept {
    return guarded([&]() -> Result<Ref> {
        const std::vector<GradualItem>& items = result_of(self).items;
        auto list = checked(PyList_New(static_cast<Py_ssize_t>(items.size())));
        if (!list) return list;
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto item = wrap_gradual_item(items[i]);
            if (!item) return item;
            PyList_SetItem(list->get(), static_cast<Py_ssize_t>(i), item->release());
        }
        return list;
    });
}

PyObject* pattern_result_support(PyObject* self, void*) noexcept {
    return guarded([&]() -> Result<Ref> { return to_python(result_of(self).support); });
}

PyObject* pattern_result_item_codes(PyObject* self, void*) noexcept {
    return guarded([&]() -> Result<Ref> { return to_python_list(result_of(self).item_codes); });
}

PyObject* pattern_result_text(PyObject* self) noexcept {
    return guarded([&]() -> Result<Ref> { return to_python(result_text(result_of(self))); });
}

PyObject* pattern_result_reduce(PyObject* self, PyObject*) noexcept {
    return guarded([&]() -> Result<Ref> {
        Ref items = Ref::steal(pattern_result_items(self, nullptr));
        if (!items) return fail(python_error());
        auto support = to_python(result_of(self).support);
        if (!support) return support;
        return checked(Py_BuildValue("(O(OO))", reinterpret_cast<PyObject*>(Py_TYPE(self)), items.get(), support->get()));
    });
}

PyMethodDef pattern_result_methods[] = {
    {"__reduce__", as_method(pattern_result_reduce), METH_NOARGS, "__reduce__($self)\n--\n\nPickle support"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef pattern_result_attributes[] = {
    {"items", pattern_result_items, nullptr, nullptr, nullptr},
    {"support", pattern_result_support, nullptr, nullptr, nullptr},
    {"item_codes", pattern_result_item_codes, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject* variation_type() noexcept {
    static PyObject* type = nullptr;  // process-wide, never released
    return cached_type(type, []() -> Result<Ref> {
        auto created = create_type("Variation", static_cast<int>(sizeof(Box<Variation>)),
                                   {
                                       {Py_tp_doc, const_cast<char*>(kVariationDoc)},
                                       {Py_tp_new, reinterpret_cast<void*>(variation_new)},
                                       {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<Variation>)},
                                       {Py_tp_methods, variation_methods},
                                       {Py_tp_repr, reinterpret_cast<void*>(variation_repr)},
                                       {Py_tp_str, reinterpret_cast<void*>(variation_str)},
                                       {Py_nb_int, reinterpret_cast<void*>(variation_int)},
                                       {Py_tp_richcompare, reinterpret_cast<void*>(variation_richcompare)},
                                       {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
                                   });
        if (!created) return created;
        auto* new_type = reinterpret_cast<PyTypeObject*>(created->get());
        for (auto [name, member] : {std::pair{"Increase", Variation::Increase}, std::pair{"Decrease", Variation::Decrease}}) {
            auto instance = wrap(new_type, member);
            if (!instance) return fail(instance.error());
            if (auto status = set_type_attribute(created->get(), name, instance->get()); !status) {
                return fail(status.error());
            }
        }
        return created;
    });
}

PyTypeObject* gradual_item_type() noexcept {
    static PyObject* type = nullptr;  // process-wide, never released
    return cached_type(type, [] {
        return create_type("GradualItem", static_cast<int>(sizeof(Box<GradualItem>)),
                           {
                               {Py_tp_doc, const_cast<char*>(kGradualItemDoc)},
                               {Py_tp_new, reinterpret_cast<void*>(gradual_item_new)},
                               {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<GradualItem>)},
                               {Py_tp_methods, gradual_item_methods},
                               {Py_tp_getset, gradual_item_attributes},
                               {Py_tp_str, reinterpret_cast<void*>(gradual_item_str)},
                               {Py_tp_repr, reinterpret_cast<void*>(gradual_item_repr)},
                               {Py_tp_hash, reinterpret_cast<void*>(gradual_item_hash)},
                               {Py_tp_richcompare, reinterpret_cast<void*>(gradual_item_richcompare)},
                           });
    });
}

PyTypeObject* pattern_result_type() noexcept {
    static PyObject* type = nullptr;  // process-wide, never released
    return cached_type(type, [] {
        return create_type("GradualPatternResult", static_cast<int>(sizeof(Box<GradualPatternResult>)),
                           {
                               {Py_tp_doc, const_cast<char*>(kPatternResultDoc)},
                               {Py_tp_new, reinterpret_cast<void*>(pattern_result_new)},
                               {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<GradualPatternResult>)},
                               {Py_tp_methods, pattern_result_methods},
                               {Py_tp_getset, pattern_result_attributes},
                               {Py_tp_str, reinterpret_cast<void*>(pattern_result_text)},
                               {Py_tp_repr, reinterpret_cast<void*>(pattern_result_text)},
                           });
    });
}

Result<Ref> wrap_variation(Variation variation) {
    PyTypeObject* type = variation_type();
    if (type == nullptr) return fail(python_error());
    return wrap(type, variation);
}

Result<Ref> wrap_gradual_item(const GradualItem& item) {
    PyTypeObject* type = gradual_item_type();
    if (type == nullptr) return fail(python_error());
    return wrap(type, item);
}

Result<Ref> wrap_pattern_result(GradualPatternResult result) {
    PyTypeObject* type = pattern_result_type();
    if (type == nullptr) return fail(python_error());
    return wrap(type, std::move(result));
}

}  // namespace vgn::py
