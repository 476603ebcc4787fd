/*
 * Turns rows of numbers into item codes for every ordered pair of distinct rows, then inverts such
 * lists so that each code leads to its pair positions. Attribute k has two codes, 2k for a rise
 * from source to target and 2k + 1 for a fall, with ties settled by row order. A pair's position
 * is its index in both output lists, and the inverted lists store that same position. Conversion
 * is split by source row through the pool; the inversion is a single sequential pass.
 */
#include "native_conversion.hpp"

#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "native_pool.hpp"

namespace vgn {

std::string short_row_message(std::uint64_t row, std::uint64_t length, std::uint64_t num_attributes) {
    return "Row " + std::to_string(row) + " holds " + std::to_string(length) +
           " values, fewer than num_attributes (" + std::to_string(num_attributes) + ")";
}

Result<ConversionResult> convert_to_gradual_items(const std::vector<std::vector<double>>& rows,
                                                  std::uint64_t num_rows,
                                                  std::uint64_t num_attributes) {
    if (num_rows != rows.size()) {
        return fail(ErrorKind::SystemError, "convert_to_gradual_items: row count mismatch");
    }
    const std::uint64_t d = num_rows;
    const std::uint64_t a = num_attributes;
    // Fewer than two rows form no pair, so a single short row is not an error.
    if (d >= 2) {
        for (std::uint64_t i = 0; i < d; ++i) {
            if (rows[i].size() < a) {
                return fail(ErrorKind::IndexError, short_row_message(i, rows[i].size(), a));
            }
        }
    }
    if (d < 2) return ConversionResult{};
    const std::uint64_t per_source = d - 1;
    // Dividing first detects overflow of d * (d - 1) before the product is formed.
    if (per_source > std::numeric_limits<std::uint64_t>::max() / d) {
        return fail(ErrorKind::MemoryError, "");
    }
    const std::uint64_t v = d * per_source;
    const std::uint64_t max_codes = std::numeric_limits<std::uint64_t>::max() / 2;
    if (a > max_codes) return fail(ErrorKind::MemoryError, "");

    ConversionResult result;
    try {
        // Sized in full up front, so the source blocks can assign to their own slots without the
        // vectors moving.
        result.pairs.resize(v);
        result.code_lists.resize(v);
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    } catch (const std::length_error&) {
        return fail(ErrorKind::MemoryError, "");
    }

    auto source_block = [&](std::uint64_t i) -> Status {
        const std::vector<double>& source_row = rows[i];
        // Each source owns d - 1 consecutive slots, so blocks never overlap. With d = 3, source 1
        // starts at slot 2 and writes pairs (1, 0) and (1, 2) to slots 2 and 3.
        std::uint64_t slot = i * per_source;
        for (std::uint64_t j = 0; j < d; ++j) {
            if (j == i) continue;
            const std::vector<double>& target_row = rows[j];
            CodeList codes;
            codes.reserve(a);
            // One code comes out per attribute, in ascending order. For k = 1, going from 3.0 to
            // 5.0 gives code 2 and the reverse gives 3.
            for (std::uint64_t k = 0; k < a; ++k) {
                const double x = source_row[k];
                const double y = target_row[k];
                if (x < y) {
                    codes.push_back(2 * k);
                } else if (x > y) {
                    codes.push_back(2 * k + 1);
                } else {
                    // Tie or NaN: index order decides.
                    codes.push_back(j > i ? 2 * k : 2 * k + 1);
                }
            }
            result.pairs[slot] = TransactionPair{i, j};
            result.code_lists[slot] = std::move(codes);
            ++slot;
        }
        return {};
    };
    Status status = pool::parallel_for(d, source_block);
    if (!status) return fail(std::move(status.error()));
    return result;
}

Result<ItemTids> build_item_tids(const std::vector<CodeList>& code_lists, std::uint64_t num_attributes) {
    try {
        if (num_attributes > std::numeric_limits<std::uint64_t>::max() / 2) {
            return fail(ErrorKind::MemoryError, "");
        }
        const std::uint64_t num_codes = 2 * num_attributes;
        ItemTids tids(num_codes);
        const std::uint64_t v = code_lists.size();
        // Each attribute's two lists together hold every position once.
        for (std::uint64_t p = 0; p < v; ++p) {
            for (std::uint64_t code : code_lists[p]) {
                if (code >= num_codes) {
                    return fail(ErrorKind::SystemError, "build_item_tids: item code out of range");
                }
                // Positions are visited in order, so each list comes out sorted. Code lists {0, 3}
                // and {1, 3} give code 3 the positions 0 and 1.
                tids[code].push_back(p);
            }
        }
        return tids;
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    } catch (const std::length_error&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

}  // namespace vgn
