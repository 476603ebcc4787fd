#include "core/engines/orders/order_engine.hpp"

#include <algorithm>
#include <cmath>
#include <bit>
#include <limits>

#include "core/engines/closure.hpp"
#include "core/engines/relations/oracle.hpp"
#include "core/types/assert.hpp"
#include "core/runtime/memory.hpp"

namespace vgn {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The key of a set of codes (ascending, below 64): a pattern and its mirror image (every
// item turned around) hold on reversed pairs, so they share their chains and their key.
std::uint64_t codes_key(std::span<const std::uint64_t> codes) {
    const std::uint64_t flip = codes.front() & 1U;
    std::uint64_t key = 0;
    for (std::uint64_t code : codes) key |= std::uint64_t{1} << (code ^ flip);
    return key;
}

// The candidate's dominance dimensions: its generators' ranks and the item's, then with
// groups the reversed-group-major ranks of its first code (ItemIndex::rank_dimensions).
void candidate_dimensions(const ItemIndex& index, const Pattern& generators, std::uint64_t item,
                          std::vector<const std::uint32_t*>& dims) {
    dims.clear();
    for (std::uint64_t code : generators) dims.push_back(index.rank(code));
    dims.push_back(index.rank(item));
    if (index.grouped()) dims.push_back(index.reversed_rank(generators.empty() ? item : generators.front()));
}

bool table_has_nan(const ItemIndex& index) {
    return std::any_of(index.attribute_has_nan.begin(), index.attribute_has_nan.end(),
                       [](std::uint8_t flag) { return flag != 0; });
}

}  // namespace

std::uint64_t OrderWorkspace::bytes(const MiningContext& context) {
    const ItemIndex& index = context.item_index;
    const std::uint64_t rows = index.num_rows;
    const std::uint64_t codes = 2 * context.num_attributes;
    std::uint64_t bytes = dominance_scratch_bytes(rows, codes) + rows * 4;
    if (!index.strict) {
        // A pattern holds one item per attribute at most, so the stack is that deep.
        const std::uint64_t orders = context.num_attributes + (index.grouped() ? 2 : 1);
        bytes += ChainRows::bytes(rows, context.num_attributes + 1, orders) + rows * 4 * (orders + 1) +
                 bit_chain_bytes(rows, orders);
    }
    if (index.strict) bytes += strict_dominance_bytes(rows, codes, rows) + rows * 4;
    if (!index.strict && table_has_nan(index)) {
        std::uint64_t relation = 0;
        if (!relation_bytes(rows + 1, 2, relation)) return std::numeric_limits<std::uint64_t>::max();
        bytes += relation + rows * 18;
    }
    return bytes;
}

Status OrderWorkspace::prepare(const MiningContext& context) {
    VGN_ASSERT(context.item_index.is_ranked(), "the order engine reads an index built for it, with ranks");
    rows_ = static_cast<std::uint32_t>(context.item_index.num_rows);
    if (auto room = ensure_allocatable(bytes(context)); !room) return room;
    try {
        dims_.reserve(2 * context.num_attributes + 2);
        chain_.reserve(rows_);
        known_supports_.clear();
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
    chain_rows_.reset(context.threshold);
    keys_fit_ = 2 * context.num_attributes <= 64;
    const ItemIndex& index = context.item_index;
    if (table_has_nan(index) && !index.strict) return prepare_relations();
    return {};
}

Status OrderWorkspace::prepare_relations() {
    if (auto status = allocate_support_relation(relation_, rows_); !status) return status;
    if (auto status = allocate_chain_scratch(chain_scratch_, rows_); !status) return status;
    try {
        row_up_.resize(rows_);
        row_down_.resize(rows_);
        for (std::uint32_t r = 0; r < rows_; ++r) {
            row_up_[r] = r;
            row_down_[r] = rows_ - 1 - r;
        }
        valued_.resize(rows_);
        missing_.resize(rows_);
        maxima_.resize(rows_);
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
    return {};
}

std::optional<std::uint64_t> OrderWorkspace::measure(std::uint64_t level, const Pattern& pattern,
                                                     const Pattern& generators, std::uint64_t item,
                                                     const MiningContext& context) {
    const ItemIndex& index = context.item_index;
    // Read strictly, NaN only leaves rows out, so every candidate is ranked.
    bool ranked = index.attribute_has_nan[item / 2] == 0;
    for (std::uint64_t code : generators) ranked = ranked && index.attribute_has_nan[code / 2] == 0;
    ranked = ranked || index.strict;
    if (!ranked) {
        return measure_on_relations(pattern, generators, item, context);
    }
    if (index.strict) return measure_strictly(generators, item, context);

    candidate_on_relations_ = false;
    candidate_dimensions(index, generators, item, dims_);
    if (!generators.empty()) return measure_on_node_rows(level, pattern, generators, item, context);
    const std::uint32_t length = longest_dominance_chain(dims_, rows_, dominance_, &chain_);
    // A chain of one row: no pair is left, so the candidate holds nowhere.
    if (length <= 1 || length < context.threshold) return std::nullopt;
    return length;
}

// The support of the sub-pattern `codes` (ascending, of attributes without NaN) over every
// row, measured once per thread; a value below the threshold only says that it misses it.
std::uint32_t OrderWorkspace::sub_pattern_support(std::span<const std::uint64_t> codes,
                                                  const MiningContext& context) {
    const std::uint64_t key = codes_key(codes);
    if (const auto known = known_supports_.find(key); known != known_supports_.end()) return known->second;
    const ItemIndex& index = context.item_index;
    node_dims_.clear();
    index.rank_dimensions(codes, node_dims_);
    const auto needed = static_cast<std::uint32_t>(std::min<std::uint64_t>(context.threshold, kNone));
    const std::uint32_t support = longest_dominance_chain(node_dims_, rows_, dominance_, nullptr, needed);
    known_supports_.emplace(key, support);
    return support;
}

// Whether a sub-pattern of the candidate misses the threshold: the candidate holds on a
// subset of its pairs. The pairs of the item with the pattern's items and a candidate of
// three items are looked up; the pairs and triples of the item with generators are
// measured when unknown: they cost a fraction of a long candidate, and the candidates of
// many nodes share them. Only pairs and triples are kept, so the table stays small.
bool OrderWorkspace::misses_known_bound(const Pattern& pattern, const Pattern& generators, std::uint64_t item,
                                        const MiningContext& context) {
    if (!keys_fit_) return false;
    const std::uint64_t threshold = context.threshold;
    const auto misses = [&](std::span<const std::uint64_t> codes) {
        const auto known = known_supports_.find(codes_key(codes));
        return known != known_supports_.end() && known->second < threshold;
    };
    std::uint64_t codes[3];
    for (std::uint64_t code : pattern) {
        codes[0] = std::min(code, item);
        codes[1] = std::max(code, item);
        if (misses({codes, 2})) return true;
    }
    // Depth first, a node's pairs and triples of later items are met below it before they
    // are met as candidates themselves.
    const std::size_t k = generators.size();
    if (k < 2) return false;
    for (std::uint64_t code : generators) {
        codes[0] = std::min(code, item);
        codes[1] = std::max(code, item);
        if (sub_pattern_support({codes, 2}, context) < threshold) return true;
    }
    if (k == 2) {
        codes[0] = generators[0];
        codes[1] = generators[1];
        codes[2] = item;
        std::sort(codes, codes + 3);
        if (misses({codes, 3})) return true;
    }
    for (std::size_t i = 0; k >= 3 && i + 1 < k; ++i) {
        for (std::size_t j = i + 1; j < k; ++j) {
            codes[0] = generators[i];
            codes[1] = generators[j];
            codes[2] = item;
            std::sort(codes, codes + 3);
            if (sub_pattern_support({codes, 3}, context) < threshold) return true;
        }
    }
    return false;
}

// The candidate's longest chain over the rows of its node that can still carry one of the
// threshold's length (chain_rows.hpp): exact when it reaches the threshold, below it
// otherwise. The chain left in chain_ is a chain over all rows as well.
std::optional<std::uint64_t> OrderWorkspace::measure_on_node_rows(std::uint64_t level, const Pattern& pattern,
                                                                  const Pattern& generators, std::uint64_t item,
                                                                  const MiningContext& context) {
    const ItemIndex& index = context.item_index;
    const std::uint64_t threshold = context.threshold;
    if (misses_known_bound(pattern, generators, item, context)) return std::nullopt;
    const std::vector<std::uint32_t>& rows = chain_rows_.node_rows(level, generators, index, dominance_);
    const auto m = static_cast<std::uint32_t>(rows.size());
    if (m < threshold) return std::nullopt;
    // The rows come in the order of generators[0]; with groups, the last order is the
    // reversed-group-major one of generators[0].
    const std::size_t k = generators.size() + 1 + (index.grouped() ? 1 : 0);
    node_orders_.resize(k * m);
    node_dims_.resize(k);
    for (std::uint32_t i = 0; i < m; ++i) node_orders_[i] = i;
    for (std::size_t j = 1; j < k; ++j) {
        const std::uint32_t* rank = j < generators.size()    ? index.rank(generators[j])
                                    : j == generators.size() ? index.rank(item)
                                                             : index.reversed_rank(generators.front());
        chain_rows_.places(rows, rank, rows_, node_orders_.data() + j * m);
    }
    for (std::size_t j = 0; j < k; ++j) node_dims_[j] = node_orders_.data() + j * m;
    ends_.resize(m);
    const std::uint32_t length = dominance_chain_ends(node_dims_, m, dominance_, ends_.data(), &chain_);
    if (keys_fit_ && generators.size() <= 2) {
        // Exact from the threshold up; below, it still misses it over every row.
        std::uint64_t codes[3] = {generators[0], generators.size() == 2 ? generators[1] : item, item};
        std::sort(codes, codes + generators.size() + 1);
        known_supports_.insert_or_assign(codes_key({codes, generators.size() + 1}), length);
    }
    // A chain of one row: no pair is left, so the candidate holds nowhere.
    if (length <= 1 || length < threshold) return std::nullopt;
    for (std::uint32_t& row : chain_) row = rows[row];
    chain_rows_.keep_candidate_ends(level, generators, item, ends_);
    return length;
}

std::optional<std::uint64_t> OrderWorkspace::measure_strictly(const Pattern& generators, std::uint64_t item,
                                                              const MiningContext& context) {
    const ItemIndex& index = context.item_index;
    candidate_on_relations_ = false;
    candidate_dimensions(index, generators, item, dims_);
    bool some_missing = index.attribute_has_nan[item / 2] != 0;
    for (std::uint64_t code : generators) some_missing = some_missing || index.attribute_has_nan[code / 2] != 0;
    const std::uint32_t* rows = nullptr;
    std::uint32_t count = rows_;
    if (some_missing) {
        // A row without a value in one of the columns takes part in no pair of the candidate.
        candidate_rows_.clear();
        for (std::uint32_t r = 0; r < rows_; ++r) {
            bool valued = true;
            for (const std::uint32_t* rank : dims_) valued = valued && rank[r] != ItemIndex::kNoRank;
            if (valued) candidate_rows_.push_back(r);
        }
        rows = candidate_rows_.data();
        count = static_cast<std::uint32_t>(candidate_rows_.size());
    }
    strict_.prepare(dims_, rows, count, rows_);
    const auto needed = static_cast<std::uint32_t>(std::min<std::uint64_t>(context.threshold, kNone));
    const std::uint32_t length = strict_.longest_chain(&chain_, needed);
    // A chain of one row: no pair moves strictly in every column, so the candidate holds nowhere.
    if (length <= 1 || length < context.threshold) return std::nullopt;
    return length;
}

// The candidate's support relation: the relations of its items with NaN, restricted to the
// pairs that rise in the orders of its other items.
std::optional<std::uint64_t> OrderWorkspace::measure_on_relations(const Pattern& pattern, const Pattern& generators,
                                                                  std::uint64_t item, const MiningContext& context) {
    const ItemIndex& index = context.item_index;
    candidate_on_relations_ = true;
    const SupportRelation* parent = nullptr;
    bool any = true;
    auto add = [&](std::uint64_t code) {
        if (!index.has_relation(code)) return;
        any = intersect_relations(parent, index.relation(code), relation_) && any;
        parent = &relation_;
    };
    for (std::uint64_t code : generators) add(code);
    add(item);
    auto restrict = [&](std::uint64_t code) {
        if (index.has_relation(code) || !any) return;
        any = restrict_to_rank_order(relation_, index.rank(code));
    };
    for (std::uint64_t code : generators) restrict(code);
    restrict(item);
    if (!any) return std::nullopt;
    if (relation_.rows_with_bits + 1 < context.threshold) return std::nullopt;
    const std::uint64_t support = relation_support(pattern, item, relation_, chain_scratch_, context);
    if (support >= context.threshold) return support;
    return std::nullopt;
}

// Item `code` holds on every pair of a strict candidate when each such pair strictly rises
// in its ranks; the consecutive rows of the chain just found are checked first.
bool OrderWorkspace::strict_candidate_holds(std::uint64_t code, const MiningContext& context) {
    const std::uint32_t* rank = context.item_index.rank(code);
    for (std::size_t i = 1; i < chain_.size(); ++i) {
        // A row without a value has rank kNoRank, above every other: as the earlier row it fails.
        if (rank[chain_[i]] == ItemIndex::kNoRank || rank[chain_[i - 1]] >= rank[chain_[i]]) return false;
    }
    return strict_.pairs_rise(rank);
}

bool OrderWorkspace::ranked_candidate_holds(std::uint64_t code, const MiningContext& context) {
    const ItemIndex& index = context.item_index;
    if (index.strict) return strict_candidate_holds(code, context);
    if (index.has_relation(code)) {
        const std::uint64_t* relation = index.relation(code);
        const std::uint64_t words = index.words_per_row;
        for (std::size_t i = 1; i < chain_.size(); ++i) {
            if (!holds_pair(relation, words, chain_[i - 1], chain_[i])) return false;
        }
        return nan_item_holds_on_ranks(code, context);
    }
    const std::uint32_t* rank = index.rank(code);
    return chain_steps_rise(chain_, rank) && dominated_pairs_rise(dims_, rows_, rank, dominance_);
}

// Item `code` of an attribute with NaN holds a pair (s, t) of valued rows when s comes
// before t in its (value, row) order, and a pair involving a NaN row when s comes before
// t in its tie order (by row index for an increase, reversed for a decrease). So it holds
// on every dominated pair when, for each row, the dominated rows of each kind stay below.
bool OrderWorkspace::nan_item_holds_on_ranks(std::uint64_t code, const MiningContext& context) {
    const ItemIndex& index = context.item_index;
    const std::uint32_t* rank = index.rank(code);  // kNoRank on the NaN rows
    const std::uint32_t* tie = (code & 1U) == 0 ? row_up_.data() : row_down_.data();
    for (std::uint32_t r = 0; r < rows_; ++r) {
        valued_[r] = rank[r] != ItemIndex::kNoRank ? 1 : 0;
        missing_[r] = valued_[r] ^ 1U;
    }
    auto below = [&](const std::uint32_t* value, const std::vector<std::uint8_t>& sources,
                     const std::vector<std::uint8_t>* targets) {
        max_over_dominated(dims_, rows_, value, sources.data(), maxima_.data(), dominance_);
        for (std::uint32_t y = 0; y < rows_; ++y) {
            if (targets != nullptr && (*targets)[y] == 0) continue;
            if (maxima_[y] != kNone && maxima_[y] >= value[y]) return false;
        }
        return true;
    };
    return below(rank, valued_, &valued_) && below(tie, missing_, nullptr) && below(tie, valued_, &missing_);
}

bool OrderWorkspace::close(std::uint64_t, const Pattern& candidate, std::uint64_t item,
                           const MiningContext& context, Pattern& closed, bool stop_early) {
    const ItemIndex& index = context.item_index;
    if (candidate_on_relations_) {
        return close_pattern(
            candidate, item, 2 * context.num_attributes,
            [&](std::uint64_t j) {
                return index.has_relation(j) ? is_subrelation(relation_, index.relation(j))
                                             : rises_in_rank_order(relation_, index.rank(j));
            },
            closed, stop_early);
    }
    return close_pattern(
        candidate, item, 2 * context.num_attributes, [&](std::uint64_t j) { return ranked_candidate_holds(j, context); },
        closed, stop_early);
}

}  // namespace vgn
