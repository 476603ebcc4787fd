/*
 * Grows a pattern by the items that hold on its whole support, decided by comparing matrices. The
 * transactions in the support are renumbered densely, the support's pairs are marked in one small
 * matrix, and each item tried gets a matrix of the same numbering from the part of the support it
 * shares. An item joins when the two matrices are equal. Codes are scanned upwards, so an item
 * added early can open the way for later Decrease items.
 */
#include "native_closure.hpp"

#include <algorithm>
#include <new>
#include <unordered_map>

namespace vgn {

Result<Pattern> close_pattern(const Pattern& pattern, const SupportSet& support_set,
                              const MiningContext& context) {
    try {
        // 1. Result starts as a copy of P.
        Pattern result = pattern;

        // 2. Numbering and pattern matrix M(P).
        std::unordered_map<std::uint64_t, std::uint64_t> node_of;
        auto number = [&](std::uint64_t transaction) {
            // try_emplace keeps the first number of a repeated transaction. Pairs (5, 2) and (5,
            // 7) number 5 as 0, 2 as 1 and 7 as 2.
            node_of.try_emplace(transaction, static_cast<std::uint64_t>(node_of.size()));
        };
        for (std::uint64_t position : support_set) {
            const TransactionPair& pair = context.virtual_transactions[position];
            number(pair.source);
            number(pair.target);
        }
        const std::uint64_t n = node_of.size();
        auto pattern_matrix = make_bool_matrix(n, false);
        if (!pattern_matrix) return fail(std::move(pattern_matrix.error()));
        for (std::uint64_t position : support_set) {
            const TransactionPair& pair = context.virtual_transactions[position];
            (void)matrix_set(*pattern_matrix, node_of.at(pair.target), node_of.at(pair.source), true);
        }

        // 3. Scan every item code.
        bool has_increase = false;
        const std::uint64_t num_codes = 2 * context.num_attributes;
        for (std::uint64_t j = 0; j < num_codes; ++j) {
            if (std::find(pattern.begin(), pattern.end(), j) != pattern.end()) {
                if ((j & 1U) == 0) has_increase = true;
                continue;
            }
            // Odd codes are Decrease items. With the pattern {2}, code 1 is skipped unless code 0
            // was added, while code 3 is tried because 2 was passed.
            if ((j & 1U) != 0 && !has_increase) continue;

            const std::vector<std::uint64_t>& tids = context.item_tids[j];
            const SupportSet item_set(tids.begin(), tids.end());
            const SupportSet item_support = intersect_sets(support_set, item_set);

            auto item_matrix = make_bool_matrix(n, false);
            if (!item_matrix) return fail(std::move(item_matrix.error()));
            for (std::uint64_t position : item_support) {
                const TransactionPair& pair = context.virtual_transactions[position];
                const auto source = node_of.find(pair.source);
                const auto target = node_of.find(pair.target);
                if (source == node_of.end() || target == node_of.end()) continue;
                (void)matrix_set(*item_matrix, target->second, source->second, true);
            }
            // Both matrices share n and the numbering, so equality means the item covers every
            // pair in the support.
            if (matrices_equal(*item_matrix, *pattern_matrix)) {
                result.push_back(j);
                has_increase = true;
            }
        }

        // 4. Sorted result.
        std::sort(result.begin(), result.end());
        return result;
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

}  // namespace vgn
