/*
 * Trims a node's rows by solving for the longest chains that end and start at them, reusing work
 * along the search path. node_rows() starts from the parent level's rows when it can, then
 * narrow() drops rows using orders that places() renumbers to the rows at hand. A serial per
 * derivation ties the ends left by keep_candidate_ends() to the exact rows they index. reset()
 * must precede a new threshold or table, since cached levels are matched by generators alone.
 */
#include "core/engines/orders/chain_rows.hpp"

#include <algorithm>
#include <bit>

#include "core/types/assert.hpp"

namespace vgn {
namespace {

// Whether `child` is `parent` plus one code (both ascending).
bool adds_one(const Pattern& parent, const Pattern& child) {
    if (child.size() != parent.size() + 1) return false;
    std::size_t skipped = 0;
    // One mismatch is allowed, after which the child is read one place ahead: {2, 6} against {2,
    // 4, 6} skips the 4. With no mismatch the extra code is the child's last.
    for (std::size_t i = 0; i < parent.size(); ++i) {
        if (parent[i] != child[i + skipped]) {
            if (skipped == 1 || parent[i] != child[i + 1]) return false;
            skipped = 1;
        }
    }
    return true;
}

}  // namespace

void ChainRows::reset(std::uint64_t threshold) {
    threshold_ = threshold;
    // Serial 0 marks a level as underived while its buffers stay allocated; next_serial_ runs on,
    // so an old serial is not reused.
    for (Level& level : levels_) level.serial = 0;
    candidate_base_ = 0;
}

std::uint64_t ChainRows::bytes(std::uint64_t n, std::uint64_t levels, std::uint64_t orders) {
    // Rows per level, the kept ends, the orders both ways, the ends both ways, the bits.
    return 4 * n * (levels + 1 + 2 * orders + 2) + 2 * n;
}

const std::vector<std::uint32_t>& ChainRows::node_rows(std::uint64_t level, const Pattern& generators,
                                                       const ItemIndex& index, DominanceScratch& scratch) {
    VGN_ASSERT(!generators.empty() && preconditions::is_ascending(std::span(generators)),
               "a node's generators are ascending, one at least");
    // Growing moves the levels, so it comes before any reference into them is taken, and it ends
    // the life of references returned earlier.
    if (levels_.size() <= level) levels_.resize(level + 1);
    Level& node = levels_[level];
    if (node.serial != 0 && node.generators == generators) return node.rows;
    // Cleared until the rows are complete, so an allocation that throws midway does not leave a
    // level that looks valid.
    node.serial = 0;
    const Level* parent = nullptr;
    if (level > 0 && levels_[level - 1].serial != 0 && adds_one(levels_[level - 1].generators, generators)) {
        parent = &levels_[level - 1];
    }
    const auto n = static_cast<std::uint32_t>(index.num_rows);
    const std::uint32_t* first = index.rank(generators.front());
    if (parent == nullptr) {
        node.rows.resize(n);
        for (std::uint32_t row = 0; row < n; ++row) node.rows[first[row]] = row;
    } else {
        node.rows.assign(parent->rows.begin(), parent->rows.end());
        // A new code below the parent's first becomes generators[0], and the copied rows must then
        // be sorted into its order.
        if (parent->generators.front() != generators.front()) {
            std::sort(node.rows.begin(), node.rows.end(),
                      [first](std::uint32_t x, std::uint32_t y) { return first[x] < first[y]; });
        }
    }
    node.generators.assign(generators.begin(), generators.end());
    // One order keeps every row on its chain of n rows; with groups, a row of a group
    // too small for the threshold is on no chain that reaches it.
    if ((generators.size() >= 2 || index.grouped()) && threshold_ > 1) narrow(node, parent, index, scratch);
    node.serial = ++next_serial_;
    return node.rows;
}

void ChainRows::narrow(Level& node, const Level* parent, const ItemIndex& index, DominanceScratch& scratch) {
    const Pattern& generators = node.generators;
    const auto m = static_cast<std::uint32_t>(node.rows.size());
    const auto n = static_cast<std::uint32_t>(index.num_rows);
    // With groups, one more order: the reversed-group-major one of generators[0].
    const std::size_t k = generators.size() + (index.grouped() ? 1 : 0);
    orders_.resize(k * m);
    reversed_.resize(k * m);
    up_.resize(m);
    down_.resize(m);
    // The first order over the node's rows is their order itself.
    for (std::uint32_t i = 0; i < m; ++i) orders_[i] = i;
    for (std::size_t j = 1; j < k; ++j) {
        const std::uint32_t* rank = j < generators.size() ? index.rank(generators[j]) : index.reversed_rank(generators[0]);
        places(node.rows, rank, n, orders_.data() + j * m);
    }
    for (std::size_t i = 0; i < k * m; ++i) reversed_[i] = m - 1 - orders_[i];
    dims_.resize(k);
    // Kept ends are indexed by position in the parent's rows, so they fit only if this node's rows
    // were not re-sorted.
    const bool same_order = parent != nullptr && parent->generators.front() == generators.front();
    if (same_order && candidate_base_ == parent->serial && candidate_ == generators && candidate_ends_.size() == m) {
        up_.swap(candidate_ends_);
        // The swap left old scratch in candidate_ends_, so it must not match again.
        candidate_base_ = 0;
    } else {
        for (std::size_t j = 0; j < k; ++j) dims_[j] = orders_.data() + j * m;
        dominance_chain_ends(dims_, m, scratch, up_.data());
    }
    // Chains starting at a row are the chains ending there once every order is reversed.
    for (std::size_t j = 0; j < k; ++j) dims_[j] = reversed_.data() + j * m;
    dominance_chain_ends(dims_, m, scratch, down_.data());
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < m; ++i) {
        // The row counts in both lengths, so up + down - 1 >= threshold becomes up + down >
        // threshold. At threshold 5, lengths 3 and 3 keep the row, 3 and 2 drop it.
        if (std::uint64_t{up_[i]} + down_[i] > threshold_) node.rows[kept++] = node.rows[i];
    }
    node.rows.resize(kept);
}

void ChainRows::places(const std::vector<std::uint32_t>& rows, const std::uint32_t* rank, std::uint32_t n,
                       std::uint32_t* out) {
    const std::size_t m = rows.size();
    if (m == n) {
        for (std::size_t i = 0; i < m; ++i) out[i] = rank[rows[i]];
        return;
    }
    // The place of a rank among the taken ones: the taken bits before it.
    const std::size_t words = (static_cast<std::size_t>(n) + 63) / 64;
    taken_.assign(words, 0);
    taken_before_.resize(words);
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint32_t r = rank[rows[i]];
        taken_[r / 64] |= std::uint64_t{1} << (r % 64);
    }
    std::uint32_t before = 0;
    for (std::size_t w = 0; w < words; ++w) {
        taken_before_[w] = before;
        before += static_cast<std::uint32_t>(std::popcount(taken_[w]));
    }
    for (std::size_t i = 0; i < m; ++i) {
        // With ranks 3, 65 and 70 taken, rank 70 has one taken bit in the word before and one
        // below it in its own, giving place 2.
        const std::uint32_t r = rank[rows[i]];
        const std::uint64_t lower = taken_[r / 64] & ((std::uint64_t{1} << (r % 64)) - 1);
        out[i] = taken_before_[r / 64] + static_cast<std::uint32_t>(std::popcount(lower));
    }
}

void ChainRows::keep_candidate_ends(std::uint64_t level, const Pattern& generators, std::uint64_t item,
                                    std::vector<std::uint32_t>& ends) {
    if (levels_.size() <= level || levels_[level].serial == 0 || levels_[level].generators != generators) {
        candidate_base_ = 0;
        return;
    }
    candidate_.assign(generators.begin(), generators.end());
    // Inserted in ascending position so that narrow() can compare it directly with the child's
    // generators.
    candidate_.insert(std::upper_bound(candidate_.begin(), candidate_.end(), item), item);
    candidate_base_ = levels_[level].serial;
    // The caller gets the previous buffer back and must resize and refill it before use.
    candidate_ends_.swap(ends);
}

}  // namespace vgn
