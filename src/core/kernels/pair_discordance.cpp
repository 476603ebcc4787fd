// Discordant pairs per row by two sweeps along x with a Fenwick tree over y: ascending, a
// query meets the points of lower x and counts those of higher y; descending, the points
// of higher x and those of lower y. Rows of equal x are queried before they are added.
#include "core/kernels/pair_discordance.hpp"

#include <vector>

namespace vgn {
namespace {

// Rows handled between two questions to `stopped`.
constexpr std::uint64_t kRowsPerPoll = 1 << 16;

class Fenwick {
public:
    explicit Fenwick(std::uint32_t levels) : tree_(std::uint64_t{levels} + 1, 0) {}
    void add(std::uint32_t rank) {
        for (std::uint64_t i = std::uint64_t{rank} + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
    }
    // The rows added with a rank below `rank`.
    std::uint64_t below(std::uint32_t rank) const {
        std::uint64_t sum = 0;
        for (std::uint64_t i = rank; i > 0; i &= i - 1) sum += tree_[i];
        return sum;
    }

private:
    std::vector<std::uint32_t> tree_;  // counts by rank, 1-based
};

// The rows grouped by x ascending (a counting sort): group v is rows[starts[v], starts[v + 1]).
struct Grouped {
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> rows;
};

Grouped grouped_by_x(const RankPair& ranks, std::span<const std::uint32_t> rows) {
    Grouped grouped{std::vector<std::uint32_t>(std::uint64_t{ranks.x_levels} + 1, 0),
                    std::vector<std::uint32_t>(rows.size())};
    for (std::uint32_t row : rows) ++grouped.starts[ranks.x[row] + 1];
    for (std::uint32_t v = 0; v < ranks.x_levels; ++v) grouped.starts[v + 1] += grouped.starts[v];
    std::vector<std::uint32_t> next(grouped.starts.begin(), grouped.starts.end() - 1);
    for (std::uint32_t row : rows) grouped.rows[next[ranks.x[row]]++] = row;
    return grouped;
}

}  // namespace

bool add_discordant_rows(const RankPair& ranks, std::span<const std::uint32_t> points,
                         std::span<const std::uint32_t> queries, std::uint64_t* counts,
                         const std::function<bool()>& stopped) {
    if (points.empty() || queries.empty()) return true;
    const Grouped by_point = grouped_by_x(ranks, points);
    const Grouped by_query = grouped_by_x(ranks, queries);
    std::uint64_t since_poll = 0;
    const auto keep_going = [&](std::uint64_t handled) {
        since_poll += handled;
        if (since_poll < kRowsPerPoll) return true;
        since_poll = 0;
        return !stopped || !stopped();
    };
    const auto group = [](const Grouped& g, std::uint32_t v) {
        return std::span<const std::uint32_t>(g.rows.data() + g.starts[v], g.starts[v + 1] - g.starts[v]);
    };
    {
        // Lower x, higher y: the points added so far less those at or below the query's y.
        Fenwick tree(ranks.y_levels);
        std::uint64_t added = 0;
        for (std::uint32_t v = 0; v < ranks.x_levels; ++v) {
            for (std::uint32_t q : group(by_query, v)) counts[q] += added - tree.below(ranks.y[q] + 1);
            for (std::uint32_t p : group(by_point, v)) tree.add(ranks.y[p]);
            added += group(by_point, v).size();
            if (!keep_going(group(by_query, v).size() + group(by_point, v).size())) return false;
        }
    }
    // Higher x, lower y.
    Fenwick tree(ranks.y_levels);
    for (std::uint32_t v = ranks.x_levels; v-- > 0;) {
        for (std::uint32_t q : group(by_query, v)) counts[q] += tree.below(ranks.y[q]);
        for (std::uint32_t p : group(by_point, v)) tree.add(ranks.y[p]);
        if (!keep_going(group(by_query, v).size() + group(by_point, v).size())) return false;
    }
    return true;
}

}  // namespace vgn
