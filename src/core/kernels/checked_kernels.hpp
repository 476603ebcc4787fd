// The dominance and relation kernels run on small inputs given as plain vectors, every input
// checked first: what the module's private entry points for testing the kernels call.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/types/error.hpp"

namespace vgn {

// Orders as lists of ranks: each must be a permutation of the same 0..n-1 (ValueError
// otherwise, and when there is no order at all).
using RankLists = std::vector<std::vector<std::uint64_t>>;

// A relation over n rows: rows[s][t] holds the ordered pair (s, t).
using PairRows = std::vector<std::vector<bool>>;

// count_dominated_pairs; a cutoff above 2^32 - 1 compares every pair.
Result<std::uint64_t> count_dominated_pairs_of(const RankLists& orders, std::uint64_t pairwise_rows);

// The cutoffs of the dominance kernels passed as one number, `pairwise_rows`, for both the
// top-level ranges and the cross problems (the defaults when absent); ValueError for 0,
// which would split single rows forever.

struct DominanceChainFound {
    std::uint64_t length = 0;
    std::vector<std::uint64_t> rows;
};

// longest_dominance_chain with its chain.
Result<DominanceChainFound> longest_dominance_chain_of(const RankLists& orders, std::uint64_t needed,
                                                       std::optional<std::uint64_t> pairwise_rows);

// dominance_chain_ends with its chain; with pairwise_rows given, no size goes to the bit
// sets, so that the divide and conquer's ends are reached on small inputs.
struct DominanceChainEnds {
    DominanceChainFound found;
    std::vector<std::uint64_t> ends;
};
Result<DominanceChainEnds> dominance_chain_ends_of(const RankLists& orders, std::optional<std::uint64_t> pairwise_rows);

// dominated_pairs_rise; `test` must be a permutation of 0..n-1 as well.
Result<bool> dominated_pairs_rise_of(const RankLists& orders, const std::vector<std::uint64_t>& test,
                                     std::optional<std::uint64_t> pairwise_rows);

// max_over_dominated, with nothing where no source row is dominated; one value and one
// source flag per row, each value below 2^32 - 1.
Result<std::vector<std::optional<std::uint64_t>>> max_over_dominated_of(const RankLists& orders,
                                                                        const std::vector<std::uint64_t>& values,
                                                                        const std::vector<bool>& sources,
                                                                        std::optional<std::uint64_t> pairwise_rows);

// RowDominance::count_above over every row: for each row, the rows ranked strictly higher
// in every order. Ranks may tie; each order holds n ranks below n (ValueError otherwise,
// and when there is no order); pairwise_rows as above.
Result<std::vector<std::uint64_t>> rows_above_of(const RankLists& ranks, std::optional<std::uint64_t> pairwise_rows);

// One step of a chain of intersections: the relation it made (read through its row
// marks), its rows holding a pair and what intersect_relations returned.
struct IntersectionStep {
    std::vector<std::vector<std::uint8_t>> pairs;
    std::uint64_t rows_with_bits = 0;
    bool holds = false;
};

// The AND of relations[0], relations[1], ... (at least one, all over the same n rows), one
// step per relation: the first with no parent, each later one with the previous step as
// its parent, written in turn into two buffers, as the levels of a search reuse theirs.
Result<std::vector<IntersectionStep>> intersect_relations_of(const std::vector<PairRows>& relations);

// longest_chain_transitive of each relation (all over the same n rows, one chain scratch
// for all of them, as a worker reuses its own) with its order read from the back when
// `backwards`. ValueError unless each relation is transitive and its order, read that way,
// places every row after all of its successors.
Result<std::vector<std::uint64_t>> longest_chains_transitive_of(const std::vector<PairRows>& relations,
                                                                const RankLists& orders, bool backwards,
                                                                std::uint64_t needed);

// longest_path_or_zero of each relation (all over the same n rows, one chain scratch).
Result<std::vector<std::uint64_t>> longest_paths_or_zero_of(const std::vector<PairRows>& relations);

}  // namespace vgn
