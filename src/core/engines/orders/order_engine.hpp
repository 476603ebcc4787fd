// The order engine's working memory for one thread: candidates measured on rank orders.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/engines/orders/chain_rows.hpp"
#include "core/kernels/dominance.hpp"
#include "core/kernels/strict_dominance.hpp"
#include "core/kernels/relation.hpp"
#include "core/engines/mining_types.hpp"

namespace vgn {

// A candidate whose items all come from attributes without NaN holds on the pairs ordered
// the same way by every one of its generators' orders, so its support is the longest chain
// in the dominance order of their ranks, and an item belongs to its closure when every
// dominated pair rises in that item's order too. Nothing grows with rows x rows there.
// A candidate with an item of an attribute with NaN is measured on bit relations instead:
// those attributes' relations are kept, and the other items restrict them pair by pair.
// Read strictly, every candidate is measured on ranks: its pairs are the pairs of rows
// valued in all of its columns that move strictly in every one (strict dominance of
// shared ranks), and no relation is needed.
class OrderWorkspace {
public:
    Status prepare(const MiningContext& context);
    // Bytes one workspace may need beyond the index (refused before mining starts).
    static std::uint64_t bytes(const MiningContext& context);
    static Status ensure_level(std::uint64_t) { return {}; }
    static Status load_root(const Node*, const MiningContext&) { return {}; }

    std::optional<std::uint64_t> measure(std::uint64_t level, const Pattern& pattern, const Pattern& generators,
                                         std::uint64_t item, const MiningContext& context);
    bool close(std::uint64_t level, const Pattern& candidate, std::uint64_t item, const MiningContext& context,
               Pattern& closed, bool stop_early);

private:
    std::optional<std::uint64_t> measure_on_relations(const Pattern& pattern, const Pattern& generators,
                                                      std::uint64_t item, const MiningContext& context);
    std::optional<std::uint64_t> measure_on_node_rows(std::uint64_t level, const Pattern& pattern,
                                                      const Pattern& generators, std::uint64_t item,
                                                      const MiningContext& context);
    bool misses_known_bound(const Pattern& pattern, const Pattern& generators, std::uint64_t item,
                            const MiningContext& context);
    std::uint32_t sub_pattern_support(std::span<const std::uint64_t> codes, const MiningContext& context);
    std::optional<std::uint64_t> measure_strictly(const Pattern& generators, std::uint64_t item,
                                                  const MiningContext& context);
    bool ranked_candidate_holds(std::uint64_t code, const MiningContext& context);
    bool strict_candidate_holds(std::uint64_t code, const MiningContext& context);
    bool nan_item_holds_on_ranks(std::uint64_t code, const MiningContext& context);
    Status prepare_relations();

    std::uint32_t rows_ = 0;
    std::vector<const std::uint32_t*> dims_;  // the ranks of the candidate's generators
    std::vector<std::uint32_t> chain_;        // one longest chain of the ranked candidate
    bool candidate_on_relations_ = false;
    DominanceScratch dominance_;
    // Shared by the candidates of a node: its rows that can still carry a long enough chain.
    ChainRows chain_rows_;
    std::vector<std::uint32_t> node_orders_;     // the candidate's orders over those rows
    std::vector<const std::uint32_t*> node_dims_;
    std::vector<std::uint32_t> ends_;            // the longest chain ending at each of them
    // Supports of pairs and triples measured over every row in this thread, by the set of
    // codes (one bit per code, both orientations under one key): exact from the threshold
    // up, below it only "misses".
    std::unordered_map<std::uint64_t, std::uint32_t> known_supports_;
    bool keys_fit_ = false;  // whether every code has its bit
    // Read strictly: the candidate's rows (when some lack a value) and their orders.
    std::vector<std::uint32_t> candidate_rows_;
    StrictDominance strict_;
    // Only for tables with NaN, or an index that also holds every relation.
    SupportRelation relation_;
    ChainScratch chain_scratch_;
    std::vector<std::uint32_t> row_up_;      // row index, as the tie order of an increase
    std::vector<std::uint32_t> row_down_;    // reversed, as the tie order of a decrease
    std::vector<std::uint8_t> valued_;       // rows holding a value in the attribute tested
    std::vector<std::uint8_t> missing_;      // and the others
    std::vector<std::uint32_t> maxima_;
};

}  // namespace vgn
