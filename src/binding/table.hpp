// The private class _Table: a table prepared once, mined at any threshold and measured by
// either engine, and the converters of its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "binding/framework/box.hpp"
#include "core/measures/pattern_measures.hpp"
#include "core/runtime/pool.hpp"
#include "core/table/prepared_table.hpp"

namespace vgn::py {

VGN_BOXED_CLASS(PreparedTable, "_Table");

// The pool::CallThreads bound of a call's `threads` argument: none (the whole pool) for
// None, every CPU this process may run on for 0, else the count itself.
inline std::uint64_t thread_bound(std::optional<std::uint64_t> threads) {
    if (!threads) return 0;
    return *threads == 0 ? pool::default_size() : *threads;
}

// Adds _PatternLimitReached, the RuntimeError _Table.mine raises past max_patterns
// (ErrorKind::PatternLimit), to the module.
Status register_pattern_limit(PyObject* module);

// An engine's name: 'auto', 'relations' or 'orders' (ValueError for another str).
struct EngineName {
    using value_type = Engine;
    static Result<value_type> convert(PyObject* object);
};

// Patterns as a sequence of item-code sequences, or as a (codes, offsets) pair of buffers
// (array('I') codes, array('Q') offsets of one entry more than there are patterns).
struct PatternList {
    using value_type = std::vector<ItemList>;
    static Result<value_type> convert(PyObject* object);
};

// The table a method is called on or an argument names, and a reference that keeps it alive
// for what reads it later (a _Search). Its value never changes once made.
struct TableObject {
    using value_type = std::pair<Ref, const PreparedTable*>;
    struct Received {
        Access access;  // read access for the call, as every other reader holds it
        value_type value;
    };
    static Result<Received> receive(PyObject* self);
    static Result<value_type> convert(PyObject* object);
};

}  // namespace vgn::py
