// Object boxes: the Python object of an exposed class holds an access flag and a native
// value. Shared (read-only) and exclusive access to it, allocation, and class creation.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "binding/framework/errors.hpp"

namespace vgn::py {

// The name of the Python class whose instances box a T; module.hpp sets one per exposed class.
template <class T>
inline constexpr const char* class_name = nullptr;

template <class T>
concept Boxed = class_name<T> != nullptr;

// Declares that Python class NAME boxes a T; its class_type is defined in the class's file.
#define VGN_BOXED_CLASS(T, NAME)                         \
    template <>                                          \
    inline constexpr const char* class_name<T> = NAME;   \
    template <>                                          \
    PyTypeObject* class_type<T>() noexcept

// T's process-wide class (borrowed), created on first use; null with the Python error
// set when it cannot be created (a later call tries again). Defined in the class's file.
template <class T>
PyTypeObject* class_type() noexcept;

// Readers count up; the writer holds -1. A conflicting request is refused and
// changes nothing, so a callback that re-enters an object mid-call cannot see
// or cause a half-made change.
struct AccessFlag {
    std::int64_t state = 0;
};

// A reader's or the writer's hold on a flag, given back on destruction.
class Access {
public:
    static Result<Access> shared(AccessFlag& flag);
    static Result<Access> exclusive(AccessFlag& flag);
    Access(Access&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)), taken_(other.taken_) {}
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    Access& operator=(Access&&) = delete;
    ~Access() {
        if (flag_ != nullptr) flag_->state -= taken_;
    }

private:
    Access(AccessFlag& flag, std::int64_t taken) : flag_(&flag), taken_(taken) { flag.state += taken; }
    AccessFlag* flag_;
    std::int64_t taken_;  // +1 for a reader, -1 for the writer
};

template <class T>
struct Box {
    PyObject header;
    AccessFlag access;
    // Set by wrap() once `value` is built. The interpreter allocates instances zeroed, so
    // one it made some other way (PyPy lets object.__new__(cls) through) has it false.
    bool constructed;
    T value;
};

template <class T>
Box<T>* box_of(PyObject* object) {
    return reinterpret_cast<Box<T>*>(object);
}

// The TypeError for an instance whose value was never built.
Error not_constructed(const char* name);

// The box of an instance of T's class, if its value was built.
template <Boxed T>
Result<Box<T>*> constructed_box(PyObject* object) {
    Box<T>* box = box_of<T>(object);
    if (!box->constructed) return fail(not_constructed(class_name<T>));
    return box;
}

// Allocates an instance of `type` through its allocation slot and moves `value` in.
template <class T>
Result<Ref> wrap(PyTypeObject* type, T value) {
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) return fail(python_error());
    Box<T>* box = box_of<T>(object);
    new (&box->access) AccessFlag{};
    new (&box->value) T(std::move(value));
    box->constructed = true;
    return Ref::steal(object);
}

// A value as a new instance of its class.
template <Boxed T>
Result<Ref> wrap(T value) {
    PyTypeObject* type = class_type<T>();
    if (type == nullptr) return fail(python_error());
    return wrap(type, std::move(value));
}

// T's class as a new reference.
template <Boxed T>
Result<Ref> class_object() {
    PyTypeObject* type = class_type<T>();
    if (type == nullptr) return fail(python_error());
    return Ref::borrow(reinterpret_cast<PyObject*>(type));
}

// The classes are static types, whose instances hold no reference to them.
template <class T>
void box_dealloc(PyObject* object) noexcept {
    Box<T>* box = box_of<T>(object);
    if (box->constructed) box->value.~T();
    Py_TYPE(object)->tp_free(object);
}

// The box of an instance of T's class: "'X' object cannot be converted to 'Y'" otherwise,
// and TypeError for an instance whose value was never built.
template <Boxed T>
Result<Box<T>*> instance_of(PyObject* object) {
    PyTypeObject* type = class_type<T>();
    if (type == nullptr) return fail(python_error());
    if (!PyObject_TypeCheck(object, type)) return fail(wrong_type(object, class_name<T>));
    return constructed_box<T>(object);
}

// A boxed value, held with its access for as long as the holder lives.
template <class T>
struct Held {
    Access access;
    T& value;
    operator T&() const { return value; }
};

// The converter of a receiver (`receive`: the interpreter has checked its class) or of an
// argument (`convert`), held for reading or for writing.
template <Boxed T, bool Writes>
struct Hold {
    using value_type = Held<std::conditional_t<Writes, T, const T>>;
    static Result<value_type> receive(PyObject* self) {
        auto box = constructed_box<T>(self);
        if (!box) return fail(std::move(box.error()));
        auto access = Writes ? Access::exclusive((*box)->access) : Access::shared((*box)->access);
        if (!access) return fail(std::move(access.error()));
        return value_type{std::move(*access), (*box)->value};
    }
    static Result<value_type> convert(PyObject* object) {
        auto box = instance_of<T>(object);
        if (!box) return fail(box.error());
        return receive(object);
    }
};

template <class T>
using Shared = Hold<T, false>;
template <class T>
using Exclusive = Hold<T, true>;

// A copy of an instance's value, for the classes whose values never change.
template <Boxed T>
struct Instance {
    using value_type = T;
    static Result<T> convert(PyObject* object) {
        auto box = instance_of<T>(object);
        if (!box) return fail(box.error());
        return (*box)->value;
    }
};

// The slots of an exposed class; those left null are not set.
struct ClassSlots {
    newfunc construct = nullptr;
    PyMethodDef* methods = nullptr;
    PyGetSetDef* attributes = nullptr;
    reprfunc repr = nullptr;
    reprfunc str = nullptr;
    unaryfunc to_int = nullptr;
    richcmpfunc compare = nullptr;
    hashfunc hash = nullptr;
};

// Makes `type` a final class named `name` and readies it; `name` must outlive the class.
// `finish` may then add class attributes (add_class_attribute). A static type, not a heap
// type: both hosts then refuse any change to the class (CPython marks static types
// immutable, and PyPy freezes no other kind), so neither a method nor __new__ can be
// replaced after import. False with the Python error set when it fails.
bool ready_type(PyTypeObject& type, PyNumberMethods& numbers, const char* name, const char* doc, Py_ssize_t basic_size,
                destructor dealloc, const ClassSlots& slots, Status (*finish)(PyObject*)) noexcept;

// Sets a class attribute of a class being readied (the class refuses it afterwards).
Status add_class_attribute(PyObject* type, const char* name, PyObject* value);

// T's class (see class_type), readied on the first call; `finish` may then complete it.
template <Boxed T>
PyTypeObject* class_once(const char* doc, const ClassSlots& slots, Status (*finish)(PyObject*) = nullptr) noexcept {
    static PyTypeObject type{};  // process-wide, never released
    static PyNumberMethods numbers{};
    static bool ready = false;
    if (!ready) {
        if (!ready_type(type, numbers, class_name<T>, doc, static_cast<Py_ssize_t>(sizeof(Box<T>)), box_dealloc<T>,
                        slots, finish)) {
            return nullptr;
        }
        ready = true;
    }
    return &type;
}

}  // namespace vgn::py
