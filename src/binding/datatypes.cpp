// The Python classes of the gradual data types: Variation, GradualItem and GradualPatternResult.
#include <string>

#include "binding/framework/calls.hpp"
#include "binding/framework/convert.hpp"
#include "binding/framework/interrupt.hpp"
#include "binding/module.hpp"

namespace vgn::py {

namespace {

// ---- Variation ----------------------------------------------------------------

constexpr char kVariationDoc[] = "Direction of variation for a gradual item";
// Shared by the method tables of all three classes.
constexpr char kReduceDoc[] = "__reduce__($self)\n--\n\nPickle support";

// Python code cannot make further members. add_members still can, because wrap goes through the
// allocation slot and does not call this one.
PyObject* variation_new(PyTypeObject*, PyObject*, PyObject*) noexcept {
    PyErr_SetString(PyExc_TypeError, "No constructor defined for Variation");
    return nullptr;
}

// These names serve as class attributes, in the repr and in pickles, so a change here also makes
// older pickles fail in rebuild_variation.
const char* member_name(Variation variation) { return variation == Variation::Increase ? "Increase" : "Decrease"; }

Result<Ref> variation_repr(const Variation& variation) {
    return to_python(std::string("Variation.") + member_name(variation));
}

Result<Ref> variation_str(const Variation& variation) {
    const char sign = variation_sign(variation);
    // sign is a single char with no terminator after it, so the view states its length.
    return to_python(std::string_view(&sign, 1));
}

Result<Ref> variation_int(const Variation& variation) { return to_python(variation_value(variation)); }

constexpr char kRebuildVariationDoc[] =
    "_rebuild_variation(name)\n--\n\nThe member of Variation called name (\"Increase\" or \"Decrease\"), for "
    "unpickling.";

// The class attribute itself, so that a member unpickles to the very object it was.
Result<Ref> rebuild_variation(const std::string& name) {
    for (Variation member : {Variation::Increase, Variation::Decrease}) {
        // The match is exact: "Increase" is found on the first pass, while "increase" matches
        // neither member and ends in the ValueError below.
        if (name != member_name(member)) continue;
        auto type = class_object<Variation>();
        if (!type) return type;
        return checked(PyObject_GetAttrString(type->get(), member_name(member)));
    }
    return fail(ErrorKind::ValueError, "Variation has no member '" + name + "'");
}

// Pickles the member's name and not its number: Decrease becomes (_rebuild_variation,
// ("Decrease",)).
Result<Ref> variation_reduce(const Variation& variation) {
    return to_tuple(module_function(Signature<kRebuildVariationDoc>::name.data()), to_tuple(member_name(variation)));
}

PyMethodDef variation_methods[] = {
    method_entry<kReduceDoc, variation_reduce, Shared<Variation>>(),
    kEndOfMethods,
};

// The two members are class attributes, made before anything can look the class up.
Status add_members(PyObject* type) {
    for (Variation member : {Variation::Increase, Variation::Decrease}) {
        // The type has to be passed in. class_once stores it only after this function has
        // returned, so the wrap that looks the class up would start creating it again, without
        // end.
        auto instance = wrap(reinterpret_cast<PyTypeObject*>(type), member);
        if (!instance) return fail(std::move(instance.error()));
        // On failure class_once returns null and keeps no type, so a later lookup starts over with
        // a fresh one.
        if (auto status = add_class_attribute(type, member_name(member), instance->get()); !status) return status;
    }
    return {};
}

// Compares by the number of the variation, so a member equals another instance with the same
// direction and also the plain integer of that value. Orderings are left to the interpreter, which
// raises TypeError if the other operand does not handle them either.
PyObject* variation_richcompare(PyObject* self, PyObject* other, int op) noexcept {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    PyTypeObject* type = class_type<Variation>();
    if (type == nullptr) return nullptr;
    auto own_box = constructed_box<Variation>(self);
    if (!own_box) {
        raise_error(own_box.error());
        return nullptr;
    }
    const auto own = static_cast<long long>(variation_value((*own_box)->value));
    long long theirs = 0;
    if (PyObject_TypeCheck(other, type)) {
        auto their_box = constructed_box<Variation>(other);
        if (!their_box) {
            raise_error(their_box.error());
            return nullptr;
        }
        theirs = static_cast<long long>(variation_value((*their_box)->value));
    } else {
        // -1 is both a valid result and the error mark, so only a pending exception tells them
        // apart. An integer too large for long long, such as 2**70, also fails here and is treated
        // as not comparable, which ends in unequal.
        theirs = PyLong_AsLongLong(other);
        if (theirs == -1 && PyErr_Occurred() != nullptr) {
            // Not an integer: the comparison does not apply, the interpreter falls back.
            clear_error_keeping_interrupt();
            Py_RETURN_NOTIMPLEMENTED;
        }
    }
    const bool equal = own == theirs;
    // For != with different numbers, equal is false and op == Py_EQ is false, so the two agree and
    // the result is True.
    return PyBool_FromLong((op == Py_EQ) == equal ? 1 : 0);
}

// ---- GradualItem --------------------------------------------------------------

constexpr char kGradualItemDoc[] =
    "GradualItem(attribute_index, variation)\n--\n\n"
    "A gradual item represents an attribute with a direction of variation\n\n"
    "For example, \"Age+\" means increasing age, \"Salary-\" means decreasing salary.\n"
    "Items are encoded as: attribute_index * 2 + (0 for +, 1 for -)";
constexpr char kToCodeDoc[] = "to_code($self)\n--\n\nConvert to integer encoding: 2*k for +, 2*k+1 for -";
constexpr char kFromCodeDoc[] = "from_code(code)\n--\n\nCreate from integer encoding";

using Item = Shared<GradualItem>;

// Both arguments have passed their converters by now, so the item is built without further checks.
Result<Ref> new_item(PyTypeObject* type, std::uint64_t attribute_index, Variation variation) {
    return wrap(type, GradualItem{attribute_index, variation});
}

Result<Ref> attribute_index(const GradualItem& item) { return to_python(item.attribute_index); }

Result<Ref> item_variation(const GradualItem& item) { return to_python(item.variation); }

// By the encoding in the class doc, attribute 3 with Decrease has the code 3 * 2 + 1 = 7, and with
// Increase 6.
Result<Ref> to_code(const GradualItem& item) { return to_python(item_code(item)); }

Result<Ref> from_code(std::uint64_t code) { return to_python(item_from_code(code)); }

Result<Ref> item_str(const GradualItem& item) { return to_python(item_text(item)); }

Result<Ref> item_repr(const GradualItem& item) { return to_python("GradualItem(" + item_text(item) + ")"); }

// CPython reads a hash of -1 as failure and expects an exception to go with it, so the error is
// raised before returning. Items that compare equal must get the same hash, so a change to the
// equality has to be matched in item_hash.
Py_hash_t item_hash_slot(PyObject* self) noexcept {
    auto box = constructed_box<GradualItem>(self);
    if (!box) {
        raise_error(box.error());
        return -1;
    }
    return static_cast<Py_hash_t>(item_hash((*box)->value));
}

// Reads both values without taking an access hold, which relies on items never changing after
// construction. Only == and != are answered.
PyObject* item_richcompare(PyObject* self, PyObject* other, int op) noexcept {
    PyTypeObject* type = class_type<GradualItem>();
    if (type == nullptr) return nullptr;
    if (op == Py_EQ) {
        if (!PyObject_TypeCheck(other, type)) Py_RETURN_NOTIMPLEMENTED;
        auto left = constructed_box<GradualItem>(self);
        auto right = constructed_box<GradualItem>(other);
        if (!left || !right) {
            // If both operands fail, the error of the left one is reported.
            raise_error(!left ? left.error() : right.error());
            return nullptr;
        }
        return PyBool_FromLong((*left)->value == (*right)->value ? 1 : 0);
    }
    if (op == Py_NE) {
        // The negation of the full equality, so that the other operand's __eq__ takes part.
        Ref equal = Ref::steal(PyObject_RichCompare(self, other, Py_EQ));
        if (!equal) return nullptr;
        // The other operand's __eq__ may return an object that is not a bool, so its truth is
        // asked for, and that can itself raise, giving -1.
        const int truth = PyObject_IsTrue(equal.get());
        if (truth < 0) return nullptr;
        // For item != 5 neither side knows the other, so == falls back to identity and gives
        // False; truth is 0 and the result is True.
        return PyBool_FromLong(truth == 0 ? 1 : 0);
    }
    Py_RETURN_NOTIMPLEMENTED;
}

constexpr char kRebuildItemDoc[] =
    "_rebuild_gradual_item(attribute_index, variation)\n--\n\nGradualItem(attribute_index, variation), for "
    "unpickling.";

// Takes the constructor's converters, which check a crafted pickle's arguments.
Result<Ref> rebuild_item(std::uint64_t attribute_index, Variation variation) {
    return wrap(GradualItem{attribute_index, variation});
}

// The Variation in the arguments is an object of its own, which pickle saves in turn through
// variation_reduce.
Result<Ref> item_reduce(const GradualItem& item) {
    return to_tuple(module_function(Signature<kRebuildItemDoc>::name.data()),
                    to_tuple(item.attribute_index, item.variation));
}

// from_code is a function_entry with METH_STATIC because it has no receiver: it is called on the
// class and its converter list holds only the code.
PyMethodDef item_methods[] = {
    method_entry<kReduceDoc, item_reduce, Item>(),
    method_entry<kToCodeDoc, to_code, Item>(),
    function_entry<kFromCodeDoc, from_code, Index>(METH_STATIC),
    kEndOfMethods,
};

// The entries name getters only. A setter would break the code that reads or copies items without
// an access hold.
PyGetSetDef item_attributes[] = {
    attribute_entry<attribute_index, Item>("attribute_index"),
    attribute_entry<item_variation, Item>("variation"),
    kEndOfAttributes,
};

// ---- GradualPatternResult -----------------------------------------------------

constexpr char kPatternResultDoc[] =
    "GradualPatternResult(items, support)\n--\n\nResult of gradual pattern mining (returned to Python)";
// A string literal cannot be a template argument, so the text is a named array that Items can
// refer to.
constexpr char kSequenceOfItems[] = "a sequence of items";

using PatternResult = Shared<GradualPatternResult>;

// The vector is taken by value and moved on, so the converted items are not copied again. The
// caller gives no item codes: make_pattern_result fills them in.
Result<Ref> new_result(PyTypeObject* type, std::vector<GradualItem> items, std::uint64_t support) {
    return wrap(type, make_pattern_result(std::move(items), support));
}

Result<Ref> result_items(const GradualPatternResult& result) { return to_python(result.items); }

Result<Ref> result_support(const GradualPatternResult& result) { return to_python(result.support); }

Result<Ref> result_item_codes(const GradualPatternResult& result) { return to_python(result.item_codes); }

// Used for both str() and repr(), so the two texts are the same.
Result<Ref> result_str(const GradualPatternResult& result) { return to_python(result_text(result)); }

constexpr char kRebuildResultDoc[] =
    "_rebuild_gradual_pattern_result(items, support)\n--\n\nGradualPatternResult(items, support), for unpickling.";

// Through make_pattern_result, as the constructor, so the item codes follow from the items.
Result<Ref> rebuild_result(std::vector<GradualItem> items, std::uint64_t support) {
    return wrap(make_pattern_result(std::move(items), support));
}

// item_codes is left out of the pickle because rebuild_result derives it again from the items.
Result<Ref> result_reduce(const GradualPatternResult& result) {
    return to_tuple(module_function(Signature<kRebuildResultDoc>::name.data()), to_tuple(result.items, result.support));
}

PyMethodDef result_methods[] = {
    method_entry<kReduceDoc, result_reduce, PatternResult>(),
    kEndOfMethods,
};

PyGetSetDef result_attributes[] = {
    attribute_entry<result_items, PatternResult>("items"),
    attribute_entry<result_support, PatternResult>("support"),
    attribute_entry<result_item_codes, PatternResult>("item_codes"),
    kEndOfAttributes,
};

using Items = SequenceOf<Instance<GradualItem>, kSequenceOfItems>;

// The converters match those of the constructors, apart from Variation, which cannot be
// constructed and is looked up by name. The table is handed out as a span and needs no end marker.
PyMethodDef reconstructors[] = {
    function_entry<kRebuildVariationDoc, rebuild_variation, Text>(),
    function_entry<kRebuildItemDoc, rebuild_item, Index, Instance<Variation>>(),
    function_entry<kRebuildResultDoc, rebuild_result, Items, Index>(),
};

}  // namespace

std::span<PyMethodDef> datatype_functions() { return reconstructors; }

template <>
PyTypeObject* class_type<Variation>() noexcept {
    // Members equal plain integers, so a hash would have to agree with that of int; hashing is
    // switched off instead, and members cannot be dict keys or set elements. add_members runs
    // before the class is stored, so no caller gets it without its two members.
    return class_once<Variation>(kVariationDoc,
                                 {.construct = variation_new,
                                  .methods = variation_methods,
                                  .repr = call_without_arguments<variation_repr, Shared<Variation>>,
                                  .str = call_without_arguments<variation_str, Shared<Variation>>,
                                  .to_int = call_without_arguments<variation_int, Shared<Variation>>,
                                  .compare = variation_richcompare,
                                  .hash = PyObject_HashNotImplemented},
                                 add_members);
}

template <>
PyTypeObject* class_type<GradualItem>() noexcept {
    // Compare and hash are set together, so items with equal values find each other in sets and
    // dicts.
    return class_once<GradualItem>(kGradualItemDoc,
                                   {.construct = construct<kGradualItemDoc, new_item, Index, Instance<Variation>>,
                                    .methods = item_methods,
                                    .attributes = item_attributes,
                                    .repr = call_without_arguments<item_repr, Item>,
                                    .str = call_without_arguments<item_str, Item>,
                                    .compare = item_richcompare,
                                    .hash = item_hash_slot});
}

template <>
PyTypeObject* class_type<GradualPatternResult>() noexcept {
    // Neither compare nor hash is set, so results keep object's behaviour: two results with the
    // same items and support are unequal unless they are the same object.
    return class_once<GradualPatternResult>(kPatternResultDoc,
                                            {.construct = construct<kPatternResultDoc, new_result, Items, Index>,
                                             .methods = result_methods,
                                             .attributes = result_attributes,
                                             .repr = call_without_arguments<result_str, PatternResult>,
                                             .str = call_without_arguments<result_str, PatternResult>});
}

}  // namespace vgn::py
