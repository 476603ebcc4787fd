// Longest dominance chains, closure tests and dominated maxima: sweeps for one and two
// orders, divide and conquer on the first order for three or more.
#include "dominance.hpp"

#include <algorithm>
#include <cstring>

namespace vgn {
namespace {

// Inside the sweeps a maximum is stored plus one, so that 0 means "no dominated row".
// Rows are renumbered by their rank in the first order (their "position" p), which makes
// "x before y" in that order simply p_x < p_y.

// Segments at most this long are finished by comparing every pair: below it the
// quadratic loop over contiguous coordinates beats another level of recursion.
// Tests build with a small value to exercise the recursion on small tables.
#ifdef VGN_DOMINANCE_PAIRWISE_ROWS
constexpr std::uint32_t kPairwiseRows = VGN_DOMINANCE_PAIRWISE_ROWS;
#else
constexpr std::uint32_t kPairwiseRows = 48;
#endif
static_assert(kPairwiseRows >= 1, "a split of a single row would not shrink it");

// Role of a position in the current sub-problem of the divide and conquer.
constexpr std::uint8_t kInserts = 1;  // its value is offered to the rows it is dominated by
constexpr std::uint8_t kQueries = 2;  // it takes the maximum over the rows it dominates
constexpr std::uint8_t kUpper = 4;    // it lies in the upper half of the split being made

enum class Mode { Chain, Maximum, Closure };

std::uint32_t* reserve_words(DominanceScratch& scratch, std::size_t count) {
    if (scratch.word_count < count) {
        scratch.words.reset();
        scratch.word_count = 0;
        scratch.words = std::make_unique_for_overwrite<std::uint32_t[]>(count);
        scratch.word_count = count;
    }
    return scratch.words.get();
}

std::uint8_t* reserve_bytes(DominanceScratch& scratch, std::size_t count) {
    if (scratch.byte_count < count) {
        scratch.bytes.reset();
        scratch.byte_count = 0;
        scratch.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(count);
        scratch.byte_count = count;
    }
    return scratch.bytes.get();
}

// Scratch words and bytes per kind of problem; dominance_scratch_bytes is their maximum,
// so the two cannot drift apart.
constexpr std::size_t words_for_one_order(std::size_t n) { return n; }
constexpr std::size_t words_for_two_orders(std::size_t n) { return 4 * n + 1; }
constexpr std::size_t words_for_many_orders(std::size_t n, std::size_t k) { return (2 * k + 4) * n + 1; }
constexpr std::size_t bytes_for_many_orders(std::size_t n, std::size_t k) { return (k - 2) * n; }

// The orders with repeated pointers removed, in their first-seen order. Returns the count.
std::size_t distinct_orders(std::span<const std::uint32_t* const> dims, const std::uint32_t** out) {
    std::size_t count = 0;
    for (const std::uint32_t* dim : dims) {
        if (std::find(out, out + count, dim) == out + count) out[count++] = dim;
    }
    return count;
}

// Rows listed by rank: the inverse permutation of `rank`.
void invert(const std::uint32_t* rank, std::uint32_t n, std::uint32_t* rows_by_rank) {
    for (std::uint32_t row = 0; row < n; ++row) rows_by_rank[rank[row]] = row;
}

// Length of the longest strictly increasing subsequence of seq[0..n), with `tails` of n
// words: tails[i] is the smallest last element of an increasing run of length i + 1.
// When `level` is not null, level[p] receives the length of the longest run ending at p.
std::uint32_t longest_increasing_run(const std::uint32_t* seq, std::uint32_t n, std::uint32_t* tails,
                                     std::uint32_t* level) {
    std::uint32_t length = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t v = seq[p];
        std::uint32_t at;
        if (length == 0 || tails[length - 1] < v) {
            at = length++;
        } else {
            at = static_cast<std::uint32_t>(std::lower_bound(tails, tails + length, v) - tails);
        }
        tails[at] = v;
        if (level != nullptr) level[p] = at + 1;
    }
    return length;
}

// One longest chain, walking positions downwards from one of the highest level: a row of
// level L > 1 has a dominated row of level L - 1 at a lower position, and the walk goes on
// below the row it takes, so one pass finds every link. `below(q, p)` tells whether
// position q is dominated by position p in the orders after the first.
template <class Below>
void write_chain(const std::uint32_t* level, std::uint32_t length, const std::uint32_t* rows_by_p,
                 Below below, std::vector<std::uint32_t>& chain) {
    chain.resize(length);
    std::uint32_t p = 0;
    while (level[p] != length) ++p;
    std::uint32_t filled = length;
    chain[--filled] = rows_by_p[p];
    for (std::uint32_t q = p; q-- > 0 && filled > 0;) {
        if (level[q] == filled && below(q, p)) {
            chain[--filled] = rows_by_p[q];
            p = q;
        }
    }
}

// Prefix maxima over 1-based slots 1..size (Fenwick tree); slot 0 is unused.
struct PrefixMaxima {
    std::uint32_t* slot;
    std::uint32_t size;

    void clear() { std::memset(slot, 0, (static_cast<std::size_t>(size) + 1) * sizeof(std::uint32_t)); }
    void raise(std::uint32_t i, std::uint32_t v) {
        for (; i <= size; i += i & (0u - i)) {
            if (slot[i] < v) slot[i] = v;
        }
    }
    // The maximum over slots 1..i.
    std::uint32_t upto(std::uint32_t i) const {
        std::uint32_t best = 0;
        for (; i > 0; i &= i - 1) best = std::max(best, slot[i]);
        return best;
    }
};

// ---------------------------------------------------------------------------------------
// One order.

std::uint32_t chain_of_one_order(const std::uint32_t* rank, std::uint32_t n, std::vector<std::uint32_t>* chain) {
    if (chain != nullptr) {
        chain->resize(n);
        invert(rank, n, chain->data());
    }
    return n;
}

void max_over_one_order(const std::uint32_t* rank, std::uint32_t n, const std::uint32_t* value,
                        const std::uint8_t* source, std::uint32_t* out, DominanceScratch& scratch) {
    std::uint32_t* rows_by_p = reserve_words(scratch, words_for_one_order(n));
    invert(rank, n, rows_by_p);
    std::uint32_t running = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t row = rows_by_p[p];
        out[row] = running - 1;
        if (source[row] != 0) running = std::max(running, value[row] + 1);
    }
}

// ---------------------------------------------------------------------------------------
// Two orders: an increasing subsequence of the second order read in the first.

struct TwoOrders {
    std::uint32_t* rows_by_p;
    std::uint32_t* seq;    // rank in the second order of the row at position p
    std::uint32_t* extra;  // 2n + 1 more words

    TwoOrders(const std::uint32_t* first, const std::uint32_t* second, std::uint32_t n, DominanceScratch& scratch) {
        std::uint32_t* words = reserve_words(scratch, words_for_two_orders(n));
        rows_by_p = words;
        seq = words + n;
        extra = words + 2 * static_cast<std::size_t>(n);
        invert(first, n, rows_by_p);
        for (std::uint32_t p = 0; p < n; ++p) seq[p] = second[rows_by_p[p]];
    }
};

std::uint32_t chain_of_two_orders(const std::uint32_t* first, const std::uint32_t* second, std::uint32_t n,
                                  DominanceScratch& scratch, std::vector<std::uint32_t>* chain) {
    TwoOrders two(first, second, n, scratch);
    std::uint32_t* level = chain != nullptr ? two.extra + n : nullptr;
    const std::uint32_t length = longest_increasing_run(two.seq, n, two.extra, level);
    if (chain != nullptr) {
        const std::uint32_t* seq = two.seq;
        write_chain(level, length, two.rows_by_p, [seq](std::uint32_t q, std::uint32_t p) { return seq[q] < seq[p]; },
                    *chain);
    }
    return length;
}

bool two_orders_rise(const std::uint32_t* first, const std::uint32_t* second, std::uint32_t n, const std::uint32_t* test,
                     DominanceScratch& scratch) {
    TwoOrders two(first, second, n, scratch);
    PrefixMaxima best{two.extra, n};
    best.clear();
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t v = two.seq[p];
        const std::uint32_t mine = test[two.rows_by_p[p]] + 1;
        if (best.upto(v) > mine) return false;
        best.raise(v + 1, mine);
    }
    return true;
}

void max_over_two_orders(const std::uint32_t* first, const std::uint32_t* second, std::uint32_t n,
                         const std::uint32_t* value, const std::uint8_t* source, std::uint32_t* out,
                         DominanceScratch& scratch) {
    TwoOrders two(first, second, n, scratch);
    PrefixMaxima best{two.extra, n};
    best.clear();
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t v = two.seq[p];
        const std::uint32_t row = two.rows_by_p[p];
        out[row] = best.upto(v) - 1;
        if (source[row] != 0) best.raise(v + 1, value[row] + 1);
    }
}

// ---------------------------------------------------------------------------------------
// Three or more orders.
//
// Positions p follow the first order; the other orders become coordinates 0..c-1
// (c = k - 1). The top level splits the positions in halves: pairs inside a half are
// solved in that half, and pairs from the lower half to the upper half form a cross
// problem in which only the c coordinates matter. A cross problem over coordinates
// j..c-1 splits on coordinate j at its median and hands the pairs from the lower to the
// upper half to a cross problem over j+1..c-1; with two coordinates left it is one sweep
// in the order of the first with prefix maxima over the second.
//
// Every sub-problem covers one contiguous range [s0, s1) of the lists: list j holds the
// positions of the range sorted by coordinate j. A split stably partitions the lists it
// still needs into the two halves and merges them back afterwards, so no level sorts.
// A cross problem runs on the same ranges as the problem it serves, with a role per
// position (inserts, queries) kept per depth.
template <Mode M>
class ManyOrders {
public:
    ManyOrders(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n, DominanceScratch& scratch)
        : n_(n), c_(static_cast<std::uint32_t>(k - 1)) {
        std::uint32_t* words = reserve_words(scratch, words_for_many_orders(n, k));
        roles_ = reserve_bytes(scratch, bytes_for_many_orders(n, k));
        const std::size_t size = n;
        rows_by_p_ = words;
        coords_ = rows_by_p_ + size;
        lists_ = coords_ + c_ * size;
        acc_ = lists_ + c_ * size;
        key_ = acc_ + size;
        tmp_ = key_ + size;
        fixed_ = tmp_ + size;
        slots_ = fixed_ + size;
        invert(orders[0], n, rows_by_p_);
        for (std::uint32_t j = 0; j < c_; ++j) {
            const std::uint32_t* order = orders[j + 1];
            std::uint32_t* coord = coord_of(j);
            for (std::uint32_t p = 0; p < n; ++p) coord[p] = order[rows_by_p_[p]];
            std::uint32_t* list = list_of(j);
            for (std::uint32_t p = 0; p < n; ++p) list[coord[p]] = p;
        }
        std::memset(acc_, 0, size * sizeof(std::uint32_t));
    }

    std::uint32_t* rows_by_p() const { return rows_by_p_; }
    std::uint32_t* acc() const { return acc_; }
    std::uint32_t* fixed() const { return fixed_; }
    std::uint32_t* coord_of(std::uint32_t j) const { return coords_ + static_cast<std::size_t>(j) * n_; }
    std::uint32_t* tails() const { return key_; }
    bool failed() const { return failed_; }

    // Whether position q is dominated by position p in every coordinate from j0 on.
    bool below(std::uint32_t q, std::uint32_t p, std::uint32_t j0 = 0) const {
        for (std::uint32_t j = j0; j < c_; ++j) {
            const std::uint32_t* coord = coord_of(j);
            if (coord[q] >= coord[p]) return false;
        }
        return true;
    }

    void solve_chain() { chain_range(0, n_); }

    // Static modes: fixed_[p] holds the offered value plus one, 0 for a row that offers none.
    void solve_static(std::uint32_t offering) { static_range(0, n_, offering); }

private:
    std::uint32_t* list_of(std::uint32_t j) const { return lists_ + static_cast<std::size_t>(j) * n_; }
    // Roles of the cross problems at depth 1..c-1 (depth d splits on coordinate d - 1).
    std::uint8_t* role_of(std::uint32_t depth) const { return roles_ + static_cast<std::size_t>(depth - 1) * n_; }

    std::uint32_t offered(std::uint32_t p) const {
        if constexpr (M == Mode::Chain) {
            return acc_[p] + 1;
        } else {
            return fixed_[p];
        }
    }

    void receive(std::uint32_t p, std::uint32_t got) {
        if constexpr (M == Mode::Closure) {
            // Values are distinct, so reaching one's own value means a larger one below.
            if (got > fixed_[p]) failed_ = true;
        } else {
            if (acc_[p] < got) acc_[p] = got;
        }
    }

    // Moves the positions of [s0, s1) of list j flagged upper behind the others, both
    // groups keeping their order.
    template <class Upper>
    void partition(std::uint32_t j, std::uint32_t s0, std::uint32_t s1, Upper upper) {
        std::uint32_t* list = list_of(j);
        std::uint32_t low = s0;
        std::uint32_t high = 0;
        for (std::uint32_t i = s0; i < s1; ++i) {
            const std::uint32_t p = list[i];
            if (upper(p)) {
                tmp_[high++] = p;
            } else {
                list[low++] = p;
            }
        }
        std::memcpy(list + low, tmp_, static_cast<std::size_t>(high) * sizeof(std::uint32_t));
    }

    // Merges the sorted runs [s0, sm) and [sm, s1) of list j by coordinate j.
    void merge(std::uint32_t j, std::uint32_t s0, std::uint32_t sm, std::uint32_t s1) {
        std::uint32_t* list = list_of(j);
        const std::uint32_t* coord = coord_of(j);
        const std::uint32_t low_count = sm - s0;
        std::memcpy(tmp_, list + s0, static_cast<std::size_t>(low_count) * sizeof(std::uint32_t));
        std::uint32_t a = 0;
        std::uint32_t b = sm;
        std::uint32_t out = s0;
        while (a < low_count && b < s1) {
            const std::uint32_t pa = tmp_[a];
            const std::uint32_t pb = list[b];
            if (coord[pa] < coord[pb]) {
                list[out++] = pa;
                ++a;
            } else {
                list[out++] = pb;
                ++b;
            }
        }
        std::memcpy(list + out, tmp_ + a, static_cast<std::size_t>(low_count - a) * sizeof(std::uint32_t));
    }

    void partition_lists(std::uint32_t j0, std::uint32_t s0, std::uint32_t s1, std::uint32_t mid) {
        for (std::uint32_t j = j0; j < c_; ++j) partition(j, s0, s1, [mid](std::uint32_t p) { return p >= mid; });
    }

    void partition_lists_by_role(std::uint32_t j0, std::uint32_t s0, std::uint32_t s1, const std::uint8_t* role) {
        for (std::uint32_t j = j0; j < c_; ++j) {
            partition(j, s0, s1, [role](std::uint32_t p) { return (role[p] & kUpper) != 0; });
        }
    }

    void merge_lists(std::uint32_t j0, std::uint32_t s0, std::uint32_t sm, std::uint32_t s1) {
        for (std::uint32_t j = j0; j < c_; ++j) merge(j, s0, sm, s1);
    }

    // The top level for the chain: the lower half is finished before it feeds the upper.
    void chain_range(std::uint32_t l, std::uint32_t r) {
        if (r - l <= kPairwiseRows) {
            for (std::uint32_t p = l + 1; p < r; ++p) {
                std::uint32_t best = acc_[p];
                for (std::uint32_t q = l; q < p; ++q) {
                    if (acc_[q] >= best && below(q, p)) best = acc_[q] + 1;
                }
                acc_[p] = best;
            }
            return;
        }
        const std::uint32_t mid = l + (r - l) / 2;
        partition_lists(0, l, r, mid);
        chain_range(l, mid);
        merge_lists(0, l, mid, r);
        std::uint8_t* role = role_of(1);
        for (std::uint32_t p = l; p < mid; ++p) role[p] = kInserts;
        for (std::uint32_t p = mid; p < r; ++p) role[p] = kQueries | kUpper;
        cross(1, l, r);
        partition_lists(0, l, r, mid);
        chain_range(mid, r);
        merge_lists(0, l, mid, r);
    }

    // The top level for the static modes; `offering` counts the positions of [l, r) that
    // offer a value (every position queries).
    void static_range(std::uint32_t l, std::uint32_t r, std::uint32_t offering) {
        if (offering == 0 || failed_) return;
        if (r - l <= kPairwiseRows) {
            for (std::uint32_t p = l + 1; p < r; ++p) {
                for (std::uint32_t q = l; q < p; ++q) {
                    if (fixed_[q] != 0 && below(q, p)) receive(p, fixed_[q]);
                }
                if (failed_) return;
            }
            return;
        }
        const std::uint32_t mid = l + (r - l) / 2;
        std::uint8_t* role = role_of(1);
        std::uint32_t lower_offering = 0;
        for (std::uint32_t p = l; p < mid; ++p) {
            const bool offers = fixed_[p] != 0;
            role[p] = offers ? kInserts : 0;
            lower_offering += offers;
        }
        for (std::uint32_t p = mid; p < r; ++p) role[p] = kQueries | kUpper;
        if (lower_offering > 0) cross(1, l, r);
        if (failed_) return;
        partition_lists(0, l, r, mid);
        static_range(l, mid, lower_offering);
        static_range(mid, r, offering - lower_offering);
        merge_lists(0, l, mid, r);
    }

    // Pairs from inserting to querying positions of [s0, s1) over coordinates depth-1..c-1.
    void cross(std::uint32_t depth, std::uint32_t s0, std::uint32_t s1) {
        if (depth + 1 == c_) {
            sweep(depth, s0, s1);
        } else {
            cross_range(depth, s0, s1);
        }
    }

    // Two coordinates left (a = depth - 1, b = depth): in the order of a, each insert
    // raises the prefix maxima at its rank among the inserts by b, and each query reads
    // the maxima over the inserts below it in b.
    void sweep(std::uint32_t depth, std::uint32_t s0, std::uint32_t s1) {
        const std::uint8_t* role = role_of(depth);
        const std::uint32_t* by_a = list_of(depth - 1);
        const std::uint32_t* by_b = list_of(depth);
        std::uint32_t inserts = 0;
        for (std::uint32_t i = s0; i < s1; ++i) {
            const std::uint32_t p = by_b[i];
            const std::uint8_t r = role[p];
            key_[p] = inserts;
            inserts += r & kInserts;
        }
        if (inserts == 0) return;
        PrefixMaxima best{slots_, inserts};
        best.clear();
        for (std::uint32_t i = s0; i < s1; ++i) {
            const std::uint32_t p = by_a[i];
            const std::uint8_t r = role[p];
            if ((r & kInserts) != 0) {
                best.raise(key_[p] + 1, offered(p));
            } else if ((r & kQueries) != 0) {
                const std::uint32_t got = best.upto(key_[p]);
                if (got != 0) {
                    receive(p, got);
                    if constexpr (M == Mode::Closure) {
                        if (failed_) return;
                    }
                }
            }
        }
    }

    // A cross problem with three or more coordinates left, split on coordinate depth - 1.
    void cross_range(std::uint32_t depth, std::uint32_t s0, std::uint32_t s1) {
        const std::uint32_t j = depth - 1;
        const std::uint32_t* by_j = list_of(j);
        const std::uint8_t* role = role_of(depth);
        if (s1 - s0 <= kPairwiseRows) {
            for (std::uint32_t i = s0 + 1; i < s1; ++i) {
                const std::uint32_t p = by_j[i];
                if ((role[p] & kQueries) == 0) continue;
                for (std::uint32_t h = s0; h < i; ++h) {
                    const std::uint32_t q = by_j[h];
                    if ((role[q] & kInserts) != 0 && below(q, p, j + 1)) {
                        receive(p, offered(q));
                        if constexpr (M == Mode::Closure) {
                            if (failed_) return;
                        }
                    }
                }
            }
            return;
        }
        const std::uint32_t sm = s0 + (s1 - s0) / 2;
        std::uint8_t* next = role_of(depth + 1);
        std::uint32_t low_inserts = 0, low_queries = 0, high_inserts = 0, high_queries = 0;
        for (std::uint32_t i = s0; i < sm; ++i) {
            const std::uint32_t p = by_j[i];
            const std::uint8_t r = role[p];
            low_inserts += r & kInserts;
            low_queries += (r >> 1) & 1u;
            next[p] = r & kInserts;
        }
        for (std::uint32_t i = sm; i < s1; ++i) {
            const std::uint32_t p = by_j[i];
            const std::uint8_t r = role[p];
            high_inserts += r & kInserts;
            high_queries += (r >> 1) & 1u;
            next[p] = static_cast<std::uint8_t>((r & kQueries) | kUpper);
        }
        if (low_inserts > 0 && high_queries > 0) {
            cross(depth + 1, s0, s1);
            if (failed_) return;
        }
        const bool low = low_inserts > 0 && low_queries > 0;
        const bool high = high_inserts > 0 && high_queries > 0;
        if (!low && !high) return;
        partition_lists_by_role(j + 1, s0, s1, next);
        if (low) cross_range(depth, s0, sm);
        if (high && !failed_) cross_range(depth, sm, s1);
        if (failed_) return;
        merge_lists(j + 1, s0, sm, s1);
    }

    std::uint32_t n_;
    std::uint32_t c_;
    std::uint32_t* rows_by_p_;
    std::uint32_t* coords_;
    std::uint32_t* lists_;
    std::uint32_t* acc_;
    std::uint32_t* key_;
    std::uint32_t* tmp_;
    std::uint32_t* fixed_;
    std::uint32_t* slots_;
    std::uint8_t* roles_;
    bool failed_ = false;
};

std::uint32_t chain_of_many_orders(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n,
                                   DominanceScratch& scratch, std::vector<std::uint32_t>* chain,
                                   std::uint32_t needed) {
    ManyOrders<Mode::Chain> many(orders, k, n, scratch);
    if (needed > 1) {
        // The chain is also a chain of the first order with any other one alone.
        std::uint32_t bound = n;
        for (std::uint32_t j = 0; j + 1 < k; ++j) {
            bound = std::min(bound, longest_increasing_run(many.coord_of(j), n, many.tails(), nullptr));
        }
        if (bound < needed) {
            if (chain != nullptr) chain->clear();
            return bound;
        }
    }
    many.solve_chain();
    std::uint32_t* level = many.acc();
    std::uint32_t length = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        level[p] += 1;
        length = std::max(length, level[p]);
    }
    if (chain != nullptr) {
        write_chain(level, length, many.rows_by_p(),
                    [&many](std::uint32_t q, std::uint32_t p) { return many.below(q, p); }, *chain);
    }
    return length;
}

bool many_orders_rise(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n, const std::uint32_t* test,
                      DominanceScratch& scratch) {
    ManyOrders<Mode::Closure> many(orders, k, n, scratch);
    const std::uint32_t* rows_by_p = many.rows_by_p();
    std::uint32_t* fixed = many.fixed();
    for (std::uint32_t p = 0; p < n; ++p) fixed[p] = test[rows_by_p[p]] + 1;
    many.solve_static(n);
    return !many.failed();
}

void max_over_many_orders(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n,
                          const std::uint32_t* value, const std::uint8_t* source, std::uint32_t* out,
                          DominanceScratch& scratch) {
    ManyOrders<Mode::Maximum> many(orders, k, n, scratch);
    const std::uint32_t* rows_by_p = many.rows_by_p();
    std::uint32_t* fixed = many.fixed();
    std::uint32_t offering = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t row = rows_by_p[p];
        const bool offers = source[row] != 0;
        fixed[p] = offers ? value[row] + 1 : 0;
        offering += offers;
    }
    many.solve_static(offering);
    const std::uint32_t* acc = many.acc();
    for (std::uint32_t p = 0; p < n; ++p) out[rows_by_p[p]] = acc[p] - 1;
}

// Distinct orders gathered in a small array, falling back to the heap for many.
struct DistinctOrders {
    static constexpr std::size_t kInline = 16;
    const std::uint32_t* inline_orders[kInline];
    std::vector<const std::uint32_t*> heap;
    const std::uint32_t** orders;
    std::size_t count;

    explicit DistinctOrders(std::span<const std::uint32_t* const> dims) {
        if (dims.size() <= kInline) {
            orders = inline_orders;
        } else {
            heap.resize(dims.size());
            orders = heap.data();
        }
        count = distinct_orders(dims, orders);
    }
};

}  // namespace

std::uint64_t dominance_scratch_bytes(std::uint64_t n, std::size_t k) {
    const std::size_t rows = static_cast<std::size_t>(n);
    std::size_t words = words_for_one_order(rows);
    std::size_t bytes = 0;
    if (k >= 2) words = std::max(words, words_for_two_orders(rows));
    if (k >= 3) {
        words = std::max(words, words_for_many_orders(rows, k));
        bytes = bytes_for_many_orders(rows, k);
    }
    return static_cast<std::uint64_t>(words) * sizeof(std::uint32_t) + bytes;
}

std::uint32_t longest_dominance_chain(std::span<const std::uint32_t* const> dims, std::uint32_t n,
                                      DominanceScratch& scratch, std::vector<std::uint32_t>* chain,
                                      std::uint32_t needed) {
    const DistinctOrders distinct(dims);
    if (n == 0 || distinct.count == 0) {
        if (chain != nullptr) chain->clear();
        return 0;
    }
    switch (distinct.count) {
        case 1:
            return chain_of_one_order(distinct.orders[0], n, chain);
        case 2:
            return chain_of_two_orders(distinct.orders[0], distinct.orders[1], n, scratch, chain);
        default:
            return chain_of_many_orders(distinct.orders, distinct.count, n, scratch, chain, needed);
    }
}

bool dominated_pairs_rise(std::span<const std::uint32_t* const> dims, std::uint32_t n, const std::uint32_t* test,
                          DominanceScratch& scratch) {
    const DistinctOrders distinct(dims);
    if (n < 2 || distinct.count == 0) return true;
    switch (distinct.count) {
        case 1: {
            // A permutation that rises along a total order of the same rows equals its ranks.
            const std::uint32_t* rank = distinct.orders[0];
            for (std::uint32_t row = 0; row < n; ++row) {
                if (test[row] != rank[row]) return false;
            }
            return true;
        }
        case 2:
            return two_orders_rise(distinct.orders[0], distinct.orders[1], n, test, scratch);
        default:
            return many_orders_rise(distinct.orders, distinct.count, n, test, scratch);
    }
}

void max_over_dominated(std::span<const std::uint32_t* const> dims, std::uint32_t n, const std::uint32_t* value,
                        const std::uint8_t* source, std::uint32_t* out, DominanceScratch& scratch) {
    const DistinctOrders distinct(dims);
    if (n == 0) return;
    switch (distinct.count) {
        case 0:
            std::fill(out, out + n, UINT32_MAX);
            return;
        case 1:
            max_over_one_order(distinct.orders[0], n, value, source, out, scratch);
            return;
        case 2:
            max_over_two_orders(distinct.orders[0], distinct.orders[1], n, value, source, out, scratch);
            return;
        default:
            max_over_many_orders(distinct.orders, distinct.count, n, value, source, out, scratch);
            return;
    }
}

bool chain_steps_rise(const std::vector<std::uint32_t>& chain, const std::uint32_t* test) {
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (test[chain[i - 1]] >= test[chain[i]]) return false;
    }
    return true;
}

}  // namespace vgn
