// Gradual conversion: rows to one bit relation, or one rank order, per gradual item.
#include "core/index/conversion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "core/kernels/relation.hpp"
#include "core/index/column_order.hpp"
#include "core/runtime/memory.hpp"
#include "core/runtime/pool.hpp"

namespace vgn {

namespace {

// The rows after (or before) `row` among those of `mask`, written to `out`.
void masked_beyond(const std::uint64_t* mask, std::uint64_t words, std::uint64_t row, bool after,
                   std::uint64_t* out) {
    // For row 70, word is 1 and bit is 6: after keeps bits 7 to 63 of word 1 and all later words,
    // before keeps word 0 and bits 0 to 5 of word 1. The row itself falls in neither half, so a
    // relation row built from this never relates a row to itself.
    const std::uint64_t word = row / kWordBits;
    const std::uint64_t bit = row % kWordBits;
    for (std::uint64_t w = 0; w < words; ++w) {
        std::uint64_t keep = 0;
        if (after) {
            // Bit 63 has nothing after it in its word, and shifting a 64-bit value by 64 is
            // undefined, so that case yields 0 directly.
            keep = w > word ? ~std::uint64_t{0} : w == word ? (bit == 63 ? 0 : ~std::uint64_t{0} << (bit + 1)) : 0;
        } else {
            keep = w < word ? ~std::uint64_t{0} : w == word ? (std::uint64_t{1} << bit) - 1 : 0;
        }
        out[w] = mask[w] & keep;
    }
}

// The group-major ranks of the attribute's two items and their reversed-group-major ones,
// from its (value, row) order over the `valued` rows: a row's place within its group (read
// strictly, its rank among the group's distinct values) after the rows of the groups
// before (or, reversed, after) its own. NaN rows have no rank.
void group_major_ranks(const std::uint32_t* order, std::uint64_t valued, const std::vector<std::uint64_t>& keys,
                       std::uint64_t attribute, ItemIndex& index) {
    // Worked example, not strict: values 5, 1, 3, 2 in groups 0, 1, 0, 1 give the order 1, 3, 2,
    // 0. Both groups have size 2, with start 0 and 2, and reversed_start 2 and 0. By row, increase
    // becomes 1, 2, 0, 3, decrease 0, 3, 1, 2, and reversed_increase 3, 0, 2, 1.
    const std::uint64_t d = index.num_rows;
    const std::uint32_t* groups = index.groups.data();
    std::uint32_t* increase = index.ranks.data() + 2 * attribute * d;
    std::uint32_t* decrease = increase + d;
    std::uint32_t* reversed_increase = index.reversed_ranks.data() + 2 * attribute * d;
    std::uint32_t* reversed_decrease = reversed_increase + d;
    std::vector<std::uint32_t> size(index.num_groups, 0);
    // The initial 0 is never compared with a key: the size test below catches the first row of a
    // group before last_key is read.
    std::vector<std::uint64_t> last_key(index.num_groups, 0);
    // The place within the group first, into `increase`.
    for (std::uint64_t k = 0; k < valued; ++k) {
        const std::uint32_t row = order[k];
        const std::uint32_t g = groups[row];
        if (index.strict) {
            // Tied rows share a place: a new value opens the next one.
            if (size[g] == 0 || last_key[g] != keys[k]) ++size[g];
            last_key[g] = keys[k];
            increase[row] = size[g] - 1;
        } else {
            increase[row] = size[g]++;
        }
    }
    std::vector<std::uint32_t> start(index.num_groups, 0);
    std::vector<std::uint32_t> reversed_start(index.num_groups, 0);
    std::uint32_t before = 0;
    for (std::uint32_t g = 0; g < index.num_groups; ++g) {
        start[g] = before;
        before += size[g];
    }
    before = 0;
    // The index is unsigned, so the test comes before the decrement and the loop still visits
    // group 0 and then stops.
    for (std::uint32_t g = index.num_groups; g-- > 0;) {
        reversed_start[g] = before;
        before += size[g];
    }
    for (std::uint64_t k = 0; k < valued; ++k) {
        const std::uint32_t row = order[k];
        const std::uint32_t g = groups[row];
        // increase still holds the place within the group here. It has to be read before the final
        // rank overwrites it, which works because a row occurs once in the order.
        const std::uint32_t place = increase[row];
        // Mirroring inside the group turns the first place into the last: with size 3, places 0,
        // 1, 2 become 2, 1, 0. The group's start is added afterwards, so decrease reverses the
        // rows of a group but not the groups themselves.
        const std::uint32_t mirrored = size[g] - 1 - place;
        increase[row] = start[g] + place;
        decrease[row] = start[g] + mirrored;
        reversed_increase[row] = reversed_start[g] + place;
        reversed_decrease[row] = reversed_start[g] + mirrored;
    }
    for (std::uint64_t k = valued; k < d; ++k) {
        for (std::uint32_t* ranks : {increase, decrease, reversed_increase, reversed_decrease}) {
            ranks[order[k]] = ItemIndex::kNoRank;
        }
    }
}

// Clears the bits of pairs across groups from both relations of an attribute: each row's
// relation row keeps the rows of its own group only.
void cut_across_groups(std::uint64_t attribute, ItemIndex& index, const std::vector<std::uint32_t>& rows_by_group,
                       const std::vector<std::uint64_t>& group_start, std::vector<std::uint64_t>& mask) {
    // The mask must arrive all zero and is left all zero. Both items of the attribute need a slot
    // in the relations, since the two pointers are formed without a check.
    const std::uint64_t d = index.num_rows;
    const std::uint64_t words = index.words_per_row;
    std::uint64_t* relations[2] = {index.relations.data() + index.relation_slot[2 * attribute] * d * words,
                                   index.relations.data() + index.relation_slot[2 * attribute + 1] * d * words};
    for (std::uint32_t g = 0; g < index.num_groups; ++g) {
        const std::uint32_t* begin = rows_by_group.data() + group_start[g];
        const std::uint32_t* end = rows_by_group.data() + group_start[g + 1];
        for (const std::uint32_t* r = begin; r != end; ++r) mask[*r / kWordBits] |= std::uint64_t{1} << (*r % kWordBits);
        for (const std::uint32_t* r = begin; r != end; ++r) {
            for (std::uint64_t* relation : relations) {
                std::uint64_t* out = relation + std::uint64_t{*r} * words;
                for (std::uint64_t w = 0; w < words; ++w) out[w] &= mask[w];
            }
        }
        // Zeroing whole words is enough, as the mask holds bits of this group alone, and it
        // touches just the words this group set. Bits left behind would let the next group keep
        // pairs with this one.
        for (const std::uint32_t* r = begin; r != end; ++r) mask[*r / kWordBits] = 0;
    }
}

// The attribute's (value, row) order, NaN rows last, and the ranks of its two items.
void sort_attribute(const double* column, std::uint64_t attribute, ItemIndex& index,
                    std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& spare,
                    std::vector<std::uint32_t>& own_order) {
    const std::uint64_t d = index.num_rows;
    // The index keeps the orders only when relations or the caller need them. Otherwise the order
    // lives in this scratch buffer just long enough to derive the ranks.
    if (!index.has_orders()) own_order.resize(d);
    std::uint32_t* order = index.has_orders() ? index.rows_by_value.data() + attribute * d : own_order.data();
    std::uint32_t* increase = index.is_ranked() ? index.ranks.data() + 2 * attribute * d : nullptr;
    if (increase == nullptr) spare.resize(d);
    // The increase ranks are written last, so their room serves the sort first.
    const std::uint64_t valued = sort_column(column, d, order, increase != nullptr ? increase : spare.data(), keys);
    // Attributes are handled by parallel tasks. The flags are whole bytes, so neighbouring
    // attributes write to separate memory locations, which packed bits would not give.
    index.attribute_has_nan[attribute] = valued < d ? 1 : 0;
    if (increase == nullptr) return;
    std::uint32_t* decrease = increase + d;
    if (index.grouped()) {
        group_major_ranks(order, valued, keys, attribute, index);
        return;
    }
    if (index.strict) {
        // Dense ranks: a row shares the rank of the row before it when their values tie.
        std::uint32_t distinct = 0;
        // Values 3, 1, 3 are ordered as rows 1, 0, 2 and get the increase ranks 1, 0, 1. The keys
        // are compared rather than the doubles, and they are already in sorted order, so a tie
        // shows between neighbours.
        for (std::uint64_t k = 0; k < valued; ++k) {
            if (k > 0 && keys[k - 1] != keys[k]) ++distinct;
            increase[order[k]] = distinct;
        }
        // This needs its own loop, because distinct is the highest rank only once the first loop
        // is done. In the example it ends at 1, and the decrease ranks are 0, 1, 0.
        for (std::uint64_t k = 0; k < valued; ++k) decrease[order[k]] = distinct - increase[order[k]];
    } else {
        // Tied rows rise by row number in increase and fall by it in decrease. The two orders are
        // exact reverses, so a tied pair carries the increase item when the target is the later
        // row and the decrease item otherwise.
        for (std::uint64_t k = 0; k < valued; ++k) {
            increase[order[k]] = static_cast<std::uint32_t>(k);
            decrease[order[k]] = static_cast<std::uint32_t>(valued - 1 - k);
        }
    }
    for (std::uint64_t k = valued; k < d; ++k) {
        increase[order[k]] = ItemIndex::kNoRank;
        decrease[order[k]] = ItemIndex::kNoRank;
    }
}

// Both strict relations of one attribute: walking the valued rows from the far end of
// the (value, row) order, a row's relation row is the set of rows met before its group of
// tied values. NaN rows keep empty relation rows and appear in none.
void build_attribute_strictly(const double* column, std::uint64_t attribute, ItemIndex& index,
                              std::vector<std::uint64_t>& seen) {
    // Example: rows 0, 1, 2 with values 1, 2, 2. Increase walks rows 2, 1, 0: rows 2 and 1 receive
    // an empty set and row 0 receives rows 1 and 2. Decrease walks 0, 1, 2: row 0 receives
    // nothing, and rows 1 and 2 each receive row 0.
    const std::uint64_t d = index.num_rows;
    const std::uint64_t words = index.words_per_row;
    const std::uint32_t* order = index.order_of_attribute(attribute);
    std::uint64_t valued = 0;
    while (valued < d && !std::isnan(column[order[valued]])) ++valued;
    for (int direction = 0; direction < 2; ++direction) {
        const bool increase = direction == 0;
        std::uint64_t* relation = index.relations.data() + index.relation_slot[2 * attribute + direction] * d * words;
        std::fill(seen.begin(), seen.end(), 0);
        auto row_at = [&](std::uint64_t k) -> std::uint64_t { return order[increase ? valued - 1 - k : k]; };
        for (std::uint64_t group = 0; group < valued;) {
            const double value = column[row_at(group)];
            std::uint64_t end = group + 1;
            while (end < valued && column[row_at(end)] == value) ++end;
            for (std::uint64_t k = group; k < end; ++k) {
                std::copy(seen.begin(), seen.end(), relation + row_at(k) * words);
            }
            // The tied rows enter seen only after all of them have copied it. In a single loop, a
            // later row of the tie would be related to an earlier one, which the strict reading
            // forbids.
            for (std::uint64_t k = group; k < end; ++k) {
                const std::uint64_t row = row_at(k);
                seen[row / kWordBits] |= std::uint64_t{1} << (row % kWordBits);
            }
            group = end;
        }
    }
}

// Both relations of one attribute when not read strictly. Valued pairs follow the (value, row)
// order, while a pair with a NaN on either side goes by row number alone. The mix need not be an
// order: values 2, NaN, 1 give the increase pairs 0 to 1, 1 to 2 and 2 to 0, a cycle.
void build_attribute(const double* column, std::uint64_t attribute, ItemIndex& index, std::vector<std::uint64_t>& nan_mask,
                     std::vector<std::uint64_t>& seen, std::vector<std::uint64_t>& all) {
    const std::uint64_t d = index.num_rows;
    const std::uint64_t words = index.words_per_row;
    const std::uint32_t* order = index.order_of_attribute(attribute);
    std::fill(nan_mask.begin(), nan_mask.end(), 0);
    std::uint64_t valued = 0;
    for (std::uint64_t r = 0; r < d; ++r) {
        if (std::isnan(column[r])) {
            nan_mask[r / kWordBits] |= std::uint64_t{1} << (r % kWordBits);
        } else {
            ++valued;
        }
    }
    const bool has_nan = valued < d;
    std::fill(all.begin(), all.end(), ~std::uint64_t{0});

    for (int direction = 0; direction < 2; ++direction) {
        const bool increase = direction == 0;
        std::uint64_t* relation = index.relations.data() + index.relation_slot[2 * attribute + direction] * d * words;
        std::fill(seen.begin(), seen.end(), 0);
        for (std::uint64_t k = 0; k < valued; ++k) {
            // Increase: the rows above in (value, row) order; decrease: the rows below.
            const std::uint64_t row = order[increase ? valued - 1 - k : k];
            std::uint64_t* out = relation + row * words;
            if (has_nan) {
                // A valued source meets the NaN targets by row number: later ones for increase,
                // earlier ones for decrease. This call overwrites the whole relation row, so the
                // valued targets in seen are merged in after it.
                masked_beyond(nan_mask.data(), words, row, increase, out);
                for (std::uint64_t w = 0; w < words; ++w) out[w] |= seen[w];
            } else {
                std::copy(seen.begin(), seen.end(), out);
            }
            // The row joins seen after its own relation row is written, so it is not related to
            // itself.
            seen[row / kWordBits] |= std::uint64_t{1} << (row % kWordBits);
        }
        // NaN rows sit at the end of the order. As sources they are paired by row number with all
        // other rows, valued or not, which is why the full mask is used here instead of the NaN
        // mask.
        for (std::uint64_t k = valued; k < d; ++k) {
            const std::uint64_t row = order[k];
            masked_beyond(all.data(), words, row, increase, relation + row * words);
            // Only rows that exist: clear the bits past the last row.
            if (d % kWordBits != 0) relation[row * words + words - 1] &= (std::uint64_t{1} << (d % kWordBits)) - 1;
        }
    }
}

}  // namespace

// For an incomplete table the flags are still sized, all 0, and no column is read.
std::uint64_t attributes_with_nan(const ColumnTable& table, std::vector<std::uint8_t>& has_nan) {
    has_nan.assign(table.num_columns, 0);
    if (!table.complete()) return 0;
    std::uint64_t count = 0;
    for (std::uint64_t c = 0; c < table.num_columns; ++c) {
        const double* column = table.column(c);
        has_nan[c] = std::any_of(column, column + table.num_rows, [](double v) { return std::isnan(v); }) ? 1 : 0;
        count += has_nan[c];
    }
    return count;
}

std::uint64_t index_bytes(std::uint64_t num_rows, std::uint64_t num_attributes,
                          std::uint64_t attributes_with_nan, Engine engine, bool strict, bool keep_orders,
                          bool grouped) {
    // These three choices must mirror the slot, order and rank allocations in
    // convert_to_gradual_items, or the room checked there would differ from the room taken.
    const std::uint64_t relation_items =
        engine != Engine::Orders ? 2 * num_attributes : strict ? 0 : 2 * attributes_with_nan;
    const bool orders = keep_orders || relation_items > 0;
    const bool ranked = engine != Engine::Relations || strict;
    std::uint64_t relation_total = 0;
    std::uint64_t order_total = 0;
    std::uint64_t rank_total = 0;
    std::uint64_t total = 0;
    // The first test keeps num_attributes * 4 from wrapping before it is used. An order entry
    // takes 4 bytes, and ranks take two entries per row and attribute, or four with the reversed
    // ones. 1000 rows and 10 attributes give 40000 bytes of orders and 80000 of ranks, or 160000
    // when grouped.
    if (num_attributes > std::numeric_limits<std::uint64_t>::max() / 4 ||
        !relation_bytes(num_rows, relation_items, relation_total) ||
        __builtin_mul_overflow(num_rows, num_attributes * 4, &order_total) ||
        (ranked && __builtin_mul_overflow(order_total, std::uint64_t{grouped ? 4U : 2U}, &rank_total)) ||
        __builtin_add_overflow(relation_total, orders ? order_total : 0, &total) ||
        __builtin_add_overflow(total, rank_total, &total)) {
        return 0;
    }
    return total;
}

// Checks the shape and the size first, allocates the whole index next, and then fills it with one
// task per attribute: sort, ranks, relations, and finally the cut across groups. Since the vectors
// have their final size before the tasks start, tasks write to disjoint stretches of them without
// locking.
Result<ItemIndex> convert_to_gradual_items(const ColumnTable& table, Engine engine, bool strict, bool keep_orders,
                                           std::span<const std::uint32_t> groups, std::uint32_t num_groups) {
    const std::uint64_t d = table.num_rows;
    const std::uint64_t a = table.num_columns;
    if (auto lengths = check_row_lengths(table); !lengths) return fail(std::move(lengths.error()));
    ItemIndex index;
    index.num_rows = d;
    index.words_per_row = words_per_row(d);
    index.num_attributes = a;
    index.strict = strict;
    if (a == 0) return index;
    // Row numbers and ranks are 32-bit. With d at its limit of 2^32 - 1 the highest rank is 2^32 -
    // 2, so no real rank equals kNoRank.
    if (d > std::numeric_limits<std::uint32_t>::max() || a > std::numeric_limits<std::uint64_t>::max() / 4) {
        return fail(ErrorKind::MemoryError, "");
    }
    std::vector<std::uint8_t> has_nan;
    // Below two rows has_nan stays empty, so the slot loop has to test d >= 2 before it indexes
    // the flags.
    const std::uint64_t nan_attributes = d >= 2 ? attributes_with_nan(table, has_nan) : 0;
    // A single group is treated as no grouping: index.groups stays empty and the plain ranks are
    // used.
    const bool grouped = num_groups > 1 && !groups.empty();
    if (grouped && groups.size() != d) {
        return fail(ErrorKind::ValueError, "groups hold one id per row: " + std::to_string(groups.size()) + " ids for " +
                                               std::to_string(d) + " rows");
    }
    const std::uint64_t total = index_bytes(d, a, nan_attributes, engine, strict, keep_orders, grouped);
    if (total == 0) return fail(ErrorKind::MemoryError, "");
    if (auto room = ensure_allocatable(total); !room) return fail(room.error());
    try {
        index.relation_slot.assign(2 * a, ItemIndex::kNoRelation);
        std::uint64_t slots = 0;
        // Both items of an attribute meet the same condition, so they get neighbouring slots or
        // none. For the order engine, not strict, with a NaN in attribute 1 of 3 only, codes 2 and
        // 3 get slots 0 and 1.
        for (std::uint64_t code = 0; code < 2 * a; ++code) {
            const bool nan_relation = !strict && d >= 2 && has_nan[code / 2] != 0;
            if (engine != Engine::Orders || nan_relation) index.relation_slot[code] = slots++;
        }
        // The zero fill matters for strict relations, where the rows of NaN values are never
        // written and must read as empty.
        index.relations.assign(slots * d * index.words_per_row, 0);
        if (keep_orders || slots > 0) index.rows_by_value.assign(d * a, 0);
        if (engine != Engine::Relations || strict) index.ranks.assign(2 * a * d, 0);
        index.attribute_has_nan.assign(a, 0);
        if (grouped) {
            index.groups.assign(groups.begin(), groups.end());
            index.num_groups = num_groups;
            if (index.is_ranked()) index.reversed_ranks.assign(2 * a * d, 0);
        }
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    } catch (const std::length_error&) {
        return fail(ErrorKind::MemoryError, "");
    }
    if (d < 2) return index;  // a single row has no pair: every relation is empty

    // The rows of each group, for cutting the relations' pairs across groups.
    std::vector<std::uint32_t> rows_by_group;
    std::vector<std::uint64_t> group_start;
    if (grouped && !index.relations.empty()) {
        try {
            // A counting sort by group. Groups 1, 0, 1 are counted one place up as 0, 1, 2 and
            // summed to 0, 1, 3, so group g owns the entries from group_start[g] up to
            // group_start[g + 1]. Here rows_by_group becomes 1, 0, 2.
            group_start.assign(std::uint64_t{num_groups} + 1, 0);
            for (std::uint32_t g : groups) ++group_start[g + 1];
            for (std::uint32_t g = 0; g < num_groups; ++g) group_start[g + 1] += group_start[g];
            rows_by_group.resize(d);
            // The fill advances a copy of the starts, as group_start itself is read later by the
            // tasks.
            std::vector<std::uint64_t> next(group_start.begin(), group_start.end() - 1);
            for (std::uint32_t r = 0; r < d; ++r) rows_by_group[next[groups[r]]++] = r;
        } catch (const std::bad_alloc&) {
            return fail(ErrorKind::MemoryError, "");
        }
    }

    Status status = pool::parallel_for(a, [&](std::uint64_t attribute) -> Status {
        try {
            const double* column = table.column(attribute);
            {
                // The inner scope releases the sort buffers, with keys alone taking 16 bytes per
                // row, before the relation masks are allocated.
                std::vector<std::uint64_t> keys;
                std::vector<std::uint32_t> spare;
                std::vector<std::uint32_t> own_order;
                sort_attribute(column, attribute, index, keys, spare, own_order);
            }
            // Testing the increase item is enough, because the two items of an attribute have
            // relations together or not at all. Having one also means that the orders are kept,
            // which both builders read.
            if (!index.has_relation(2 * attribute)) return {};
            std::vector<std::uint64_t> seen(index.words_per_row);
            if (strict) {
                build_attribute_strictly(column, attribute, index, seen);
            } else {
                std::vector<std::uint64_t> nan_mask(index.words_per_row);
                std::vector<std::uint64_t> all(index.words_per_row);
                build_attribute(column, attribute, index, nan_mask, seen, all);
            }
            if (index.grouped()) {
                // seen is reused as the group mask. The builder leaves the valued rows set in it,
                // and those bits would keep pairs across groups alive.
                std::fill(seen.begin(), seen.end(), 0);
                cut_across_groups(attribute, index, rows_by_group, group_start, seen);
            }
            return {};
        } catch (const std::bad_alloc&) {
            return fail(ErrorKind::MemoryError, "");
        }
    });
    if (!status) return fail(std::move(status.error()));
    return index;
}

}  // namespace vgn
