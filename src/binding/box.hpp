// Object boxes: the Python object of an exposed class holds an access flag and a native
// value. Shared (read-only) and exclusive access to it, allocation, and class creation.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "errors.hpp"

namespace vgn::py {

// The name of the Python class whose instances box a T; module.hpp sets one per exposed class.
template <class T>
inline constexpr const char* class_name = nullptr;

template <class T>
concept Boxed = class_name<T> != nullptr;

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
    T value;
};

template <class T>
Box<T>* box_of(PyObject* object) {
    return reinterpret_cast<Box<T>*>(object);
}

// Allocates an instance of `type` through its allocation slot and moves `value` in.
template <class T>
Result<Ref> wrap(PyTypeObject* type, T value) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* object = alloc(type, 0);
    if (object == nullptr) return fail(python_error());
    Box<T>* box = box_of<T>(object);
    new (&box->access) AccessFlag{};
    new (&box->value) T(std::move(value));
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

template <class T>
void box_dealloc(PyObject* object) noexcept {
    Box<T>* box = box_of<T>(object);
    box->value.~T();
    PyTypeObject* type = Py_TYPE(object);
    auto release = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    release(object);
    // Instances of heap types own a reference to their type.
    Py_DECREF(reinterpret_cast<PyObject*>(type));
}

// The box of an instance of T's class: "'X' object cannot be converted to 'Y'" otherwise.
template <Boxed T>
Result<Box<T>*> instance_of(PyObject* object) {
    PyTypeObject* type = class_type<T>();
    if (type == nullptr) return fail(python_error());
    if (!PyObject_TypeCheck(object, type)) return fail(wrong_type(object, class_name<T>));
    return box_of<T>(object);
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
        Box<T>* box = box_of<T>(self);
        auto access = Writes ? Access::exclusive(box->access) : Access::shared(box->access);
        if (!access) return fail(std::move(access.error()));
        return value_type{std::move(*access), box->value};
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

// Creates a final heap class whose name is the bare `name`, with __module__ set to the module.
Result<Ref> create_type(const char* name, const char* doc, int basic_size, destructor dealloc,
                        const ClassSlots& slots);

// T's class (see class_type), created on the first call; `finish` may then complete it.
template <Boxed T>
PyTypeObject* class_once(const char* doc, const ClassSlots& slots, Status (*finish)(PyObject*) = nullptr) noexcept {
    static PyObject* type = nullptr;  // process-wide, never released
    if (type == nullptr) {
        PyObject* created = guarded([&]() -> Result<Ref> {
            auto made = create_type(class_name<T>, doc, static_cast<int>(sizeof(Box<T>)), box_dealloc<T>, slots);
            if (!made || finish == nullptr) return made;
            if (auto status = finish(made->get()); !status) return fail(std::move(status.error()));
            return made;
        });
        if (created == nullptr) return nullptr;
        type = created;
    }
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace vgn::py
