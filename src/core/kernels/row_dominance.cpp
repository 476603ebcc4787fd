// Per-row dominance counts: counting for one order, a Fenwick sweep for two, divide and
// conquer on the first order for more.
#include "core/kernels/row_dominance.hpp"

#include <algorithm>
#include <functional>

#include "core/types/assert.hpp"

namespace vgn {

namespace {

// Pairs compared or rows partitioned between two polls of `stopped`.
constexpr std::uint64_t kWorkPerPoll = std::uint64_t{1} << 18;

}  // namespace

bool RowDominance::count_above(const std::vector<const std::uint32_t*>& ranks, std::uint32_t levels,
                               std::span<const std::uint32_t> rows, std::uint64_t* counts,
                               const std::function<bool()>& stopped, std::uint32_t pairwise_rows) {
    VGN_ASSERT(!ranks.empty() && pairwise_rows >= 1, "row dominance needs k >= 1 orders and pairwise_rows >= 1");
    VGN_ASSERT(std::all_of(ranks.begin(), ranks.end(),
                           [&](const std::uint32_t* rank) {
                               return std::all_of(rows.begin(), rows.end(),
                                                  [&](std::uint32_t row) { return rank[row] < levels; });
                           }),
               "every rank of the rows counted is below levels");
    stop_ = false;
    work_since_poll_ = 0;
    if (rows.empty()) return true;
    if (ranks.size() == 1) {
        // Rows above rank v: those of the ranks above it, a suffix sum of the level counts.
        const std::uint32_t* rank = ranks[0];
        levels_.assign(static_cast<std::size_t>(levels) + 1, 0);
        for (std::uint32_t r : rows) ++levels_[rank[r]];
        std::uint32_t above = 0;
        for (std::uint32_t v = levels; v-- > 0;) {
            const std::uint32_t here = levels_[v];
            levels_[v] = above;
            above += here;
        }
        for (std::uint32_t r : rows) counts[r] += levels_[rank[r]];
        return true;
    }
    ranks_ = &ranks;
    counts_ = counts;
    stopped_ = &stopped;
    pairwise_rows_ = pairwise_rows;
    queries_.assign(rows.begin(), rows.end());
    data_.assign(rows.begin(), rows.end());
    fenwick_.assign(static_cast<std::size_t>(levels) + 1, 0);
    count(queries_, data_, 0);
    return !stop_;
}

bool RowDominance::should_stop(std::size_t size) {
    work_since_poll_ += size;
    if (!stop_ && work_since_poll_ >= kWorkPerPoll) {
        work_since_poll_ = 0;
        stop_ = *stopped_ && (*stopped_)();
    }
    return stop_;
}

// Adds to the count of each query the data rows above it in orders first.. of ranks_.
// The two sides are sets of rows; the calls below reorder them but never change them.
void RowDominance::count(std::span<std::uint32_t> queries, std::span<std::uint32_t> data, std::size_t first) {
    if (queries.empty() || data.empty() || should_stop(queries.size() + data.size())) return;
    const std::size_t remaining = ranks_->size() - first;
    VGN_ASSERT(remaining >= 2, "the divide and conquer leaves two orders or more to the sweep");
    if (std::min(queries.size(), data.size()) <= pairwise_rows_) {
        compare_pairs(queries, data, first);
        return;
    }
    if (remaining == 2) {
        sweep(queries, data, first);
        return;
    }
    // Split both sides at one rank value, so that the rows of a value stay on one side and
    // every lower row lies strictly below every upper row in this order: the pairs from a
    // lower query to an upper datum then need only the other orders.
    const std::uint32_t* rank = (*ranks_)[first];
    medians_.clear();
    for (std::uint32_t q : queries) medians_.push_back(rank[q]);
    for (std::uint32_t d : data) medians_.push_back(rank[d]);
    const std::size_t total = medians_.size();
    const auto middle = medians_.begin() + static_cast<std::ptrdiff_t>(total / 2);
    std::nth_element(medians_.begin(), middle, medians_.end());
    const std::uint32_t median = *middle;
    std::size_t less = 0;
    std::size_t equal = 0;
    for (std::uint32_t v : medians_) {
        less += v < median ? 1 : 0;
        equal += v == median ? 1 : 0;
    }
    // The median's rows go up (lower side: below the median) or down (lower side: up to it),
    // whichever leaves the larger side smaller; one rank value alone holds no rising pair.
    const bool up_valid = less > 0;
    const bool down_valid = less + equal < total;
    if (!up_valid && !down_valid) return;
    const bool median_up =
        up_valid && (!down_valid || std::max(less, total - less) <= std::max(less + equal, total - less - equal));
    const std::uint32_t bound = median_up ? median : median + 1;
    auto lower = [&](std::uint32_t row) { return rank[row] < bound; };
    const auto queries_split = static_cast<std::size_t>(std::partition(queries.begin(), queries.end(), lower) - queries.begin());
    const auto data_split = static_cast<std::size_t>(std::partition(data.begin(), data.end(), lower) - data.begin());
    count(queries.first(queries_split), data.subspan(data_split), first + 1);
    count(queries.first(queries_split), data.first(data_split), first);
    count(queries.subspan(queries_split), data.subspan(data_split), first);
}

void RowDominance::compare_pairs(std::span<const std::uint32_t> queries, std::span<const std::uint32_t> data,
                                 std::size_t first) {
    const auto& ranks = *ranks_;
    for (std::uint32_t q : queries) {
        std::uint64_t above = 0;
        for (std::uint32_t d : data) {
            bool higher = true;
            for (std::size_t j = first; j < ranks.size() && higher; ++j) higher = ranks[j][d] > ranks[j][q];
            above += higher ? 1 : 0;
        }
        counts_[q] += above;
    }
    work_since_poll_ += queries.size() * data.size();
}

// Two orders left: the queries by falling rank in the first, each after the data rows
// strictly above it there went into the Fenwick tree at their rank in the second.
void RowDominance::sweep(std::span<std::uint32_t> queries, std::span<std::uint32_t> data, std::size_t first) {
    const std::uint32_t* a = (*ranks_)[first];
    const std::uint32_t* b = (*ranks_)[first + 1];
    sort_descending(queries, a);
    sort_descending(data, a);
    const std::size_t size = fenwick_.size();
    std::size_t inserted = 0;
    for (std::uint32_t q : queries) {
        for (; inserted < data.size() && a[data[inserted]] > a[q]; ++inserted) {
            for (std::size_t i = std::size_t{b[data[inserted]]} + 1; i < size; i += i & (~i + 1)) ++fenwick_[i];
        }
        std::uint64_t not_above = 0;  // inserted rows with a rank up to b[q] in the second order
        for (std::size_t i = std::size_t{b[q]} + 1; i > 0; i -= i & (~i + 1)) not_above += fenwick_[i];
        counts_[q] += inserted - not_above;
    }
    for (std::size_t k = 0; k < inserted; ++k) {
        for (std::size_t i = std::size_t{b[data[k]]} + 1; i < size; i += i & (~i + 1)) --fenwick_[i];
    }
}

void RowDominance::sort_descending(std::span<std::uint32_t> rows, const std::uint32_t* rank) {
    keys_.resize(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) keys_[k] = (std::uint64_t{rank[rows[k]]} << 32) | rows[k];
    std::sort(keys_.begin(), keys_.end(), std::greater<>());
    for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = static_cast<std::uint32_t>(keys_[k]);
}

}  // namespace vgn
