// Gradual conversion: rows to one bit relation, or one rank order, per gradual item.
#include "core/index/conversion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "core/engines/relations/relation.hpp"
#include "core/runtime/memory.hpp"
#include "core/runtime/pool.hpp"

namespace vgn {

std::string short_row_message(std::uint64_t row, std::uint64_t length, std::uint64_t num_attributes) {
    return "Row " + std::to_string(row) + " holds " + std::to_string(length) +
           " values, fewer than num_attributes (" + std::to_string(num_attributes) + ")";
}

Status check_row_lengths(const std::vector<std::vector<double>>& rows, std::uint64_t num_attributes) {
    if (rows.size() < 2) return {};
    for (std::uint64_t i = 0; i < rows.size(); ++i) {
        if (rows[i].size() < num_attributes) {
            return fail(ErrorKind::IndexError, short_row_message(i, rows[i].size(), num_attributes));
        }
    }
    return {};
}

namespace {

// The rows after (or before) `row` among those of `mask`, written to `out`.
void masked_beyond(const std::uint64_t* mask, std::uint64_t words, std::uint64_t row, bool after,
                   std::uint64_t* out) {
    const std::uint64_t word = row / kWordBits;
    const std::uint64_t bit = row % kWordBits;
    for (std::uint64_t w = 0; w < words; ++w) {
        std::uint64_t keep = 0;
        if (after) {
            keep = w > word ? ~std::uint64_t{0} : w == word ? (bit == 63 ? 0 : ~std::uint64_t{0} << (bit + 1)) : 0;
        } else {
            keep = w < word ? ~std::uint64_t{0} : w == word ? (std::uint64_t{1} << bit) - 1 : 0;
        }
        out[w] = mask[w] & keep;
    }
}

// Both relations of one attribute. The rows without NaN are totally ordered by
// (value, row): each relation row is the set of rows met so far when walking that order
// from the far end, plus the NaN rows on the index side that the tie rule gives.
void sort_attribute(const std::vector<std::vector<double>>& rows, std::uint64_t attribute, ItemIndex& index) {
    const std::uint64_t d = index.num_rows;
    std::uint32_t* order = index.rows_by_value.data() + attribute * d;
    std::uint64_t valued = 0;
    for (std::uint64_t r = 0; r < d; ++r) {
        if (!std::isnan(rows[r][attribute])) order[valued++] = static_cast<std::uint32_t>(r);
    }
    // NaN rows go last; they are never used as an order.
    std::uint64_t tail = valued;
    for (std::uint64_t r = 0; r < d; ++r) {
        if (std::isnan(rows[r][attribute])) order[tail++] = static_cast<std::uint32_t>(r);
    }
    std::sort(order, order + valued, [&](std::uint32_t x, std::uint32_t y) {
        const double a = rows[x][attribute];
        const double b = rows[y][attribute];
        if (a < b) return true;
        if (b < a) return false;
        return x < y;
    });
    index.attribute_has_nan[attribute] = valued < d ? 1 : 0;
    if (!index.is_ranked()) return;
    std::uint32_t* increase = index.ranks.data() + 2 * attribute * d;
    std::uint32_t* decrease = increase + d;
    if (index.strict) {
        // Dense ranks: a row shares the rank of the row before it when their values tie.
        std::uint32_t distinct = 0;
        for (std::uint64_t k = 0; k < valued; ++k) {
            if (k > 0 && rows[order[k - 1]][attribute] < rows[order[k]][attribute]) ++distinct;
            increase[order[k]] = distinct;
        }
        for (std::uint64_t k = 0; k < valued; ++k) decrease[order[k]] = distinct - increase[order[k]];
    } else {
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
void build_attribute_strictly(const std::vector<std::vector<double>>& rows, std::uint64_t attribute,
                              ItemIndex& index, std::vector<std::uint64_t>& seen) {
    const std::uint64_t d = index.num_rows;
    const std::uint64_t words = index.words_per_row;
    const std::uint32_t* order = index.order_of_attribute(attribute);
    std::uint64_t valued = 0;
    while (valued < d && !std::isnan(rows[order[valued]][attribute])) ++valued;
    for (int direction = 0; direction < 2; ++direction) {
        const bool increase = direction == 0;
        std::uint64_t* relation = index.relations.data() + index.relation_slot[2 * attribute + direction] * d * words;
        std::fill(seen.begin(), seen.end(), 0);
        auto row_at = [&](std::uint64_t k) -> std::uint64_t { return order[increase ? valued - 1 - k : k]; };
        for (std::uint64_t group = 0; group < valued;) {
            const double value = rows[row_at(group)][attribute];
            std::uint64_t end = group + 1;
            while (end < valued && rows[row_at(end)][attribute] == value) ++end;
            for (std::uint64_t k = group; k < end; ++k) {
                std::copy(seen.begin(), seen.end(), relation + row_at(k) * words);
            }
            for (std::uint64_t k = group; k < end; ++k) {
                const std::uint64_t row = row_at(k);
                seen[row / kWordBits] |= std::uint64_t{1} << (row % kWordBits);
            }
            group = end;
        }
    }
}

void build_attribute(const std::vector<std::vector<double>>& rows, std::uint64_t attribute,
                     ItemIndex& index, std::vector<std::uint64_t>& nan_mask,
                     std::vector<std::uint64_t>& seen, std::vector<std::uint64_t>& all) {
    const std::uint64_t d = index.num_rows;
    const std::uint64_t words = index.words_per_row;
    const std::uint32_t* order = index.order_of_attribute(attribute);
    std::fill(nan_mask.begin(), nan_mask.end(), 0);
    std::uint64_t valued = 0;
    for (std::uint64_t r = 0; r < d; ++r) {
        if (std::isnan(rows[r][attribute])) {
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
                masked_beyond(nan_mask.data(), words, row, increase, out);
                for (std::uint64_t w = 0; w < words; ++w) out[w] |= seen[w];
            } else {
                std::copy(seen.begin(), seen.end(), out);
            }
            seen[row / kWordBits] |= std::uint64_t{1} << (row % kWordBits);
        }
        for (std::uint64_t k = valued; k < d; ++k) {
            const std::uint64_t row = order[k];
            masked_beyond(all.data(), words, row, increase, relation + row * words);
            // Only rows that exist: clear the bits past the last row.
            if (d % kWordBits != 0) relation[row * words + words - 1] &= (std::uint64_t{1} << (d % kWordBits)) - 1;
        }
    }
}

}  // namespace

std::uint64_t attributes_with_nan(const std::vector<std::vector<double>>& rows, std::uint64_t num_attributes,
                                  std::vector<std::uint8_t>& has_nan) {
    has_nan.assign(num_attributes, 0);
    std::uint64_t count = 0;
    for (const std::vector<double>& row : rows) {
        const std::uint64_t width = std::min<std::uint64_t>(row.size(), num_attributes);
        for (std::uint64_t k = 0; k < width; ++k) {
            if (has_nan[k] == 0 && std::isnan(row[k])) {
                has_nan[k] = 1;
                ++count;
            }
        }
    }
    return count;
}

std::uint64_t index_bytes(std::uint64_t num_rows, std::uint64_t num_attributes,
                          std::uint64_t attributes_with_nan, Engine engine, bool strict) {
    const std::uint64_t relation_items =
        engine != Engine::Orders ? 2 * num_attributes : strict ? 0 : 2 * attributes_with_nan;
    const bool ranked = engine != Engine::Relations || strict;
    std::uint64_t relation_total = 0;
    std::uint64_t order_total = 0;
    std::uint64_t rank_total = 0;
    std::uint64_t total = 0;
    if (num_attributes > std::numeric_limits<std::uint64_t>::max() / 4 ||
        !relation_bytes(num_rows, relation_items, relation_total) ||
        __builtin_mul_overflow(num_rows, num_attributes * 4, &order_total) ||
        (ranked && __builtin_mul_overflow(order_total, std::uint64_t{2}, &rank_total)) ||
        __builtin_add_overflow(relation_total, order_total, &total) ||
        __builtin_add_overflow(total, rank_total, &total)) {
        return 0;
    }
    return total;
}

Result<ItemIndex> convert_to_gradual_items(const std::vector<std::vector<double>>& rows,
                                           std::uint64_t num_rows, std::uint64_t num_attributes,
                                           Engine engine, bool strict) {
    if (num_rows != rows.size()) {
        return fail(ErrorKind::SystemError, "convert_to_gradual_items: row count mismatch");
    }
    const std::uint64_t d = num_rows;
    const std::uint64_t a = num_attributes;
    if (auto lengths = check_row_lengths(rows, a); !lengths) return fail(std::move(lengths.error()));
    ItemIndex index;
    index.num_rows = d;
    index.words_per_row = words_per_row(d);
    index.num_attributes = a;
    index.strict = strict;
    if (a == 0) return index;
    if (d > std::numeric_limits<std::uint32_t>::max() || a > std::numeric_limits<std::uint64_t>::max() / 4) {
        return fail(ErrorKind::MemoryError, "");
    }
    std::vector<std::uint8_t> has_nan;
    const std::uint64_t nan_attributes = d >= 2 ? attributes_with_nan(rows, a, has_nan) : 0;
    const std::uint64_t total = index_bytes(d, a, nan_attributes, engine, strict);
    if (total == 0) return fail(ErrorKind::MemoryError, "");
    if (auto room = ensure_allocatable(total); !room) return fail(room.error());
    try {
        index.relation_slot.assign(2 * a, ItemIndex::kNoRelation);
        std::uint64_t slots = 0;
        for (std::uint64_t code = 0; code < 2 * a; ++code) {
            const bool nan_relation = !strict && d >= 2 && has_nan[code / 2] != 0;
            if (engine != Engine::Orders || nan_relation) index.relation_slot[code] = slots++;
        }
        index.relations.assign(slots * d * index.words_per_row, 0);
        index.rows_by_value.assign(d * a, 0);
        if (engine != Engine::Relations || strict) index.ranks.assign(2 * a * d, 0);
        index.attribute_has_nan.assign(a, 0);
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    } catch (const std::length_error&) {
        return fail(ErrorKind::MemoryError, "");
    }
    if (d < 2) return index;  // a single row has no pair: every relation is empty

    Status status = pool::parallel_for(a, [&](std::uint64_t attribute) -> Status {
        try {
            sort_attribute(rows, attribute, index);
            if (!index.has_relation(2 * attribute)) return {};
            std::vector<std::uint64_t> seen(index.words_per_row);
            if (strict) {
                build_attribute_strictly(rows, attribute, index, seen);
                return {};
            }
            std::vector<std::uint64_t> nan_mask(index.words_per_row);
            std::vector<std::uint64_t> all(index.words_per_row);
            build_attribute(rows, attribute, index, nan_mask, seen, all);
            return {};
        } catch (const std::bad_alloc&) {
            return fail(ErrorKind::MemoryError, "");
        }
    });
    if (!status) return fail(std::move(status.error()));
    return index;
}

}  // namespace vgn
