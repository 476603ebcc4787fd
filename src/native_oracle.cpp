/*
 * Decides whether a pattern extended by one item is frequent enough. The pattern's support set is
 * cut down to the positions that also hold the item, the transaction pairs at those positions
 * become edges of a graph, and the greatest path length in it is the support compared with the
 * threshold. An odd smallest code, an empty set or too small a support gives an empty optional,
 * which is not an error.
 */
#include "native_oracle.hpp"

#include <algorithm>
#include <new>

namespace vgn {

SupportSet intersect_sets(const SupportSet& left, const SupportSet& right) {
    const SupportSet& smaller = left.size() <= right.size() ? left : right;
    const SupportSet& larger = left.size() <= right.size() ? right : left;
    SupportSet result;
    for (std::uint64_t position : smaller) {
        if (larger.contains(position)) result.insert(position);
    }
    return result;
}

Result<BoolMatrix> support_matrix(const SupportSet& support_set, const MiningContext& context) {
    std::vector<TransactionPair> pairs;
    pairs.reserve(support_set.size());
    for (std::uint64_t position : support_set) {
        pairs.push_back(context.virtual_transactions[position]);
    }
    std::unordered_map<std::uint64_t, std::uint64_t> node_of;
    auto number = [&](std::uint64_t transaction) {
        // size() is read before the insertion and a known transaction keeps its number, so numbers
        // have no gaps: pairs (7, 3) and (3, 9) give 7 -> 0, 3 -> 1, 9 -> 2.
        node_of.try_emplace(transaction, static_cast<std::uint64_t>(node_of.size()));
    };
    for (const TransactionPair& pair : pairs) {
        number(pair.source);
        number(pair.target);
    }
    auto matrix = make_bool_matrix(node_of.size(), false);
    if (!matrix) return fail(std::move(matrix.error()));
    // Both ends of each pair were numbered above, so at() finds them and the indices stay below
    // the matrix size.
    for (const TransactionPair& pair : pairs) {
        (void)matrix_set(*matrix, node_of.at(pair.target), node_of.at(pair.source), true);
    }
    return matrix;
}

Result<std::optional<OracleAnswer>> support_oracle(const Pattern& pattern, std::uint64_t item,
                                                   const SupportSet& current_support_set,
                                                   const MiningContext& context) {
    try {
        // 1. Canonical orientation: the smallest code of the candidate must be even.
        Pattern candidate = pattern;
        candidate.push_back(item);
        std::sort(candidate.begin(), candidate.end());
        // {1, 4} is dropped and {0, 3} goes on; testing this first saves building the sets.
        if ((candidate.front() & 1U) != 0) return std::optional<OracleAnswer>{};

        // 2. Item set.
        const std::vector<std::uint64_t>& tids = context.item_tids[item];
        SupportSet item_set(tids.begin(), tids.end());

        // 3. Support set; 4. empty -> dropped.
        SupportSet support_set = intersect_sets(current_support_set, item_set);
        if (support_set.empty()) return std::optional<OracleAnswer>{};

        // 5 - 7. Supporting pairs, node numbering, support matrix.
        auto matrix = support_matrix(support_set, context);
        if (!matrix) return fail(std::move(matrix.error()));

        // 8. Support; an error (a cycle, only possible with NaN values) counts as 0.
        std::uint64_t support = 0;
        auto lengths = compute_path_lengths(*matrix);
        if (lengths) {
            for (std::uint64_t length : *lengths) support = std::max(support, length);
        } else if (lengths.error().kind == ErrorKind::MemoryError) {
            return fail(std::move(lengths.error()));
        }

        // 9. Threshold.
        if (support >= context.threshold) {
            // With a threshold of 0 even the support 0 of a cycle passes.
            return std::optional<OracleAnswer>{OracleAnswer{support, std::move(support_set)}};
        }
        return std::optional<OracleAnswer>{};
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

}  // namespace vgn
