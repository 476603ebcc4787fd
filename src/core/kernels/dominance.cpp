// Longest dominance chains, closure tests and dominated maxima: sweeps for one and two
// orders, divide and conquer on the first order for three or more.
#include "core/kernels/dominance.hpp"

#include <algorithm>
#include <cstring>

#include "core/types/assert.hpp"

namespace vgn {
namespace {

// Rows are renumbered by their rank in the first order (their "position" p), which makes
// "x before y" in that order simply p_x < p_y. Inside the sweeps a maximum is kept plus
// one, so that 0 means "no dominated row".

// Role of a position in the current sub-problem of the divide and conquer.
constexpr std::uint8_t kInserts = 1;  // its value is offered to the positions above it
constexpr std::uint8_t kQueries = 2;  // it takes the maximum over the positions below it

enum class Mode { Chain, Maximum, Closure };

// A position sorted by one coordinate: the coordinate in the high half, so that entries
// compare as their coordinates do (coordinates are distinct) and merges read no other array.
using Entry = std::uint64_t;

constexpr Entry entry_of(std::uint32_t coordinate, std::uint32_t p) { return (Entry{coordinate} << 32) | p; }
constexpr std::uint32_t position_of(Entry e) { return static_cast<std::uint32_t>(e); }

// Grows one buffer of the scratch to `count` elements (contents are not kept).
template <class T>
T* reserve(std::unique_ptr<T[]>& buffer, std::size_t& held, std::size_t count) {
    if (held < count) {
        buffer.reset();
        held = 0;
        buffer = std::make_unique_for_overwrite<T[]>(count);
        held = count;
    }
    return buffer.get();
}

std::uint32_t* reserve_words(DominanceScratch& scratch, std::size_t count) {
    return reserve(scratch.words, scratch.word_count, count);
}
Entry* reserve_entries(DominanceScratch& scratch, std::size_t count) {
    return reserve(scratch.entries, scratch.entry_count, count);
}
std::uint8_t* reserve_bytes(DominanceScratch& scratch, std::size_t count) {
    return reserve(scratch.bytes, scratch.byte_count, count);
}

// Rows listed by rank: the inverse permutation of `rank`.
void invert(const std::uint32_t* rank, std::uint32_t n, std::uint32_t* rows_by_rank) {
    for (std::uint32_t row = 0; row < n; ++row) rows_by_rank[rank[row]] = row;
}

// Merges the sorted runs [first, middle) and [middle, last) in place, with room for the
// first run in `spare`.
void merge_entries(Entry* first, Entry* middle, Entry* last, Entry* spare) {
    const std::size_t low_count = static_cast<std::size_t>(middle - first);
    std::memcpy(spare, first, low_count * sizeof(Entry));
    const Entry* a = spare;
    const Entry* a_end = spare + low_count;
    const Entry* b = middle;
    Entry* out = first;
    while (a < a_end && b < last) {
        const Entry x = *a;
        const Entry y = *b;
        const bool take_b = y < x;
        *out++ = take_b ? y : x;
        a += !take_b;
        b += take_b;
    }
    std::memcpy(out, a, static_cast<std::size_t>(a_end - a) * sizeof(Entry));
}

// Moves the entries of [first, last) whose position is upper behind the others, both groups
// keeping their order, with room for the upper ones in `spare`.
template <class Upper>
void partition_entries(Entry* first, Entry* last, Entry* spare, Upper upper) {
    Entry* low = first;
    std::size_t high = 0;
    for (const Entry* at = first; at < last; ++at) {
        const Entry e = *at;
        const bool up = upper(position_of(e));
        *low = e;
        spare[high] = e;
        low += !up;
        high += up;
    }
    std::memcpy(low, spare, high * sizeof(Entry));
}

void sort_few_entries(Entry* first, Entry* last) {
    for (Entry* at = first + 1; at < last; ++at) {
        const Entry e = *at;
        Entry* hole = at;
        while (hole > first && hole[-1] > e) {
            *hole = hole[-1];
            --hole;
        }
        *hole = e;
    }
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
            // The first tail >= v; the last one is, so the search needs no bound check.
            const std::uint32_t* base = tails;
            std::uint32_t count = length;
            while (count > 1) {
                const std::uint32_t half = count / 2;
                base = base[half - 1] < v ? base + half : base;
                count -= half;
            }
            at = static_cast<std::uint32_t>(base - tails);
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
void write_chain(const std::uint32_t* level, std::uint32_t length, const std::uint32_t* rows_by_p, Below below,
                 std::vector<std::uint32_t>& chain) {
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

// Maxima over the ranks below a given one while values are raised at single ranks. Up to
// some ten thousand ranks the binary prefix tree (Fenwick) is cheapest: it sits in the
// first cache levels. Beyond, it misses the cache at most of its twenty levels, and a tree
// of 16-way nodes takes over, each node one cache line holding, for each child, the
// maximum over the children before it: a query reads one entry per level and a raise
// rewrites one line per level.
class PrefixMaxima {
public:
    static constexpr std::uint32_t kFan = 16;
    static constexpr std::uint32_t kMostLevels = 8;  // 16^8 ranks cover any 32-bit count
    static constexpr std::uint32_t kMostBinary = 1u << 14;

    // Words of storage for ranks 0..size: the 16-way levels (about 16/15 of the ranks,
    // plus one partial node each) and room to align the first node to a cache line.
    static constexpr std::size_t words_for(std::size_t size) {
        return (size + 1) + (size + 1) / 15 + 1 + kFan * (kMostLevels + 1);
    }

    // Empty maxima for the ranks 0..size over `storage` of words_for(size) words.
    PrefixMaxima(std::uint32_t* storage, std::uint32_t size) : size_(size) {
        if (size < kMostBinary) {
            // Slot i (1-based) holds the maximum over the ranks [i - lowbit(i), i).
            entries_ = storage;
            std::memset(entries_, 0, (static_cast<std::size_t>(size) + 1) * sizeof(std::uint32_t));
            return;
        }
        const auto misalignment = reinterpret_cast<std::uintptr_t>(storage) % 64;
        entries_ = storage + (misalignment == 0 ? 0 : (64 - misalignment) / sizeof(std::uint32_t));
        std::size_t used = 0;
        std::size_t span = kFan;
        for (std::uint32_t level = 0;; ++level) {
            start_[level] = used;
            const std::size_t nodes = (static_cast<std::size_t>(size) + span) / span;
            used += nodes * kFan;
            if (nodes == 1) {
                levels_ = level + 1;
                break;
            }
            span *= kFan;
        }
        std::memset(entries_, 0, used * sizeof(std::uint32_t));
    }

    void raise(std::uint32_t rank, std::uint32_t v) {
        if (levels_ == 0) {
            for (std::uint32_t i = rank + 1; i <= size_; i += i & (0u - i)) {
                if (entries_[i] < v) entries_[i] = v;
            }
            return;
        }
        for (std::uint32_t level = 0; level < levels_; ++level) {
            const std::uint32_t shift = 4 * level;
            std::uint32_t* node = entries_ + start_[level] + static_cast<std::size_t>(rank >> (shift + 4)) * kFan;
            const std::uint32_t digit = (rank >> shift) & (kFan - 1);
            // All sixteen lanes, so that the loop compiles to a few vector operations.
            for (std::uint32_t j = 0; j < kFan; ++j) node[j] = j > digit ? std::max(node[j], v) : node[j];
        }
    }

    // Whether the 16-way levels are in use, and then the line of `rank` at the lowest
    // level: the one a sweep over random ranks misses, worth asking the cache for early.
    bool wide() const { return levels_ != 0; }
    const std::uint32_t* lowest_line(std::uint32_t rank) const {
        return entries_ + static_cast<std::size_t>(rank >> 4) * kFan;
    }

    // The largest value raised at a rank < `rank`, 0 for none.
    std::uint32_t below(std::uint32_t rank) const {
        std::uint32_t best = 0;
        if (levels_ == 0) {
            for (std::uint32_t i = rank; i > 0; i &= i - 1) best = std::max(best, entries_[i]);
            return best;
        }
        for (std::uint32_t level = 0; level < levels_; ++level) {
            const std::uint32_t shift = 4 * level;
            const std::size_t at = start_[level] + static_cast<std::size_t>(rank >> (shift + 4)) * kFan +
                                   ((rank >> shift) & (kFan - 1));
            best = std::max(best, entries_[at]);
        }
        return best;
    }

private:
    std::uint32_t* entries_;
    std::size_t start_[kMostLevels] = {};
    std::uint32_t size_;
    std::uint32_t levels_ = 0;  // 0 for the binary tree
};

// Scratch sizes per kind of problem, in elements of each buffer; dominance_scratch_bytes
// takes their maximum, so the two cannot drift apart.
struct ScratchSize {
    std::size_t words = 0;
    std::size_t entries = 0;
    std::size_t bytes = 0;
};
constexpr ScratchSize one_order_size(std::size_t n) { return {n, 0, 0}; }
constexpr ScratchSize two_orders_size(std::size_t n) { return {3 * n + PrefixMaxima::words_for(n), 0, 0}; }
// Three orders keep two coordinates and their lists at the top level only; more orders
// keep the first list at the top level and copy each cross problem into its own space.
constexpr ScratchSize many_orders_size(std::size_t n, std::size_t k) {
    const std::size_t c = k - 1;
    if (c == 2) return {6 * n + PrefixMaxima::words_for(n), 3 * n, 0};
    return {(2 * c + 6) * n + PrefixMaxima::words_for(n), (c + 2) * n, (c - 2) * n};
}

// What a position offers and what it does with what it receives, per mode. `acc` holds the
// best received so far (plus one); `fixed` the offered value plus one, 0 for none (in the
// closure test: test + 1 for every position).
template <Mode M>
struct Offers {
    std::uint32_t* acc = nullptr;
    std::uint32_t* fixed = nullptr;

    std::uint32_t offered(std::uint32_t p) const {
        if constexpr (M == Mode::Chain) {
            return acc[p] + 1;
        } else {
            return fixed[p];
        }
    }
    // False when the closure test has found a pair that falls.
    bool receive(std::uint32_t p, std::uint32_t got) {
        if constexpr (M == Mode::Closure) {
            // Test values are distinct, so a larger one received means a pair that falls.
            return got < fixed[p];
        } else {
            if (acc[p] < got) acc[p] = got;
            return true;
        }
    }
};

// ---------------------------------------------------------------------------------------
// One order.

std::uint32_t chain_of_one_order(const std::uint32_t* rank, std::uint32_t n, std::vector<std::uint32_t>* chain,
                                 std::uint32_t* ends) {
    if (chain != nullptr) {
        chain->resize(n);
        invert(rank, n, chain->data());
    }
    if (ends != nullptr) {
        for (std::uint32_t row = 0; row < n; ++row) ends[row] = rank[row] + 1;
    }
    return n;
}

void max_over_one_order(const std::uint32_t* rank, std::uint32_t n, const std::uint32_t* value,
                        const std::uint8_t* source, std::uint32_t* out, DominanceScratch& scratch) {
    std::uint32_t* rows_by_p = reserve_words(scratch, one_order_size(n).words);
    invert(rank, n, rows_by_p);
    std::uint32_t running = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t row = rows_by_p[p];
        out[row] = running - 1;
        if (source[row] != 0) running = std::max(running, value[row] + 1);
    }
}

// ---------------------------------------------------------------------------------------
// Two orders: the second order read in the first. The chain is its longest increasing
// subsequence; the static modes sweep the positions with prefix maxima over the ranks in
// the second order.

struct TwoOrders {
    std::uint32_t* rows_by_p;
    std::uint32_t* seq;    // rank in the second order of the row at position p
    std::uint32_t* words;  // the rest of two_orders_size(n).words

    TwoOrders(const std::uint32_t* first, const std::uint32_t* second, std::uint32_t n, DominanceScratch& scratch) {
        std::uint32_t* all = reserve_words(scratch, two_orders_size(n).words);
        rows_by_p = all;
        seq = all + n;
        words = all + 2 * static_cast<std::size_t>(n);
        invert(first, n, rows_by_p);
        for (std::uint32_t p = 0; p < n; ++p) seq[p] = second[rows_by_p[p]];
    }
};

// Calls receive(p, got) with got = the largest offer[q] over q < p with seq[q] < seq[p]
// (offers are values plus one, 0 for none), for every p with got != 0, in increasing p,
// until receive returns false. `words` holds PrefixMaxima::words_for(n).
template <class Receive>
void sweep_two_orders(const std::uint32_t* seq, const std::uint32_t* offer, std::uint32_t n, std::uint32_t* words,
                      Receive receive) {
    PrefixMaxima best(words, n);
#if defined(__GNUC__)
    constexpr std::uint32_t kAhead = 16;
    const bool ahead = best.wide();
#endif
    for (std::uint32_t p = 0; p < n; ++p) {
#if defined(__GNUC__)
        // Written here rather than in a member: a function holding only a prefetch counts
        // as free of effects, and its calls are dropped.
        if (ahead && p + kAhead < n) __builtin_prefetch(best.lowest_line(seq[p + kAhead]));
#endif
        const std::uint32_t got = best.below(seq[p]);
        if (got != 0 && !receive(p, got)) return;
        if (offer[p] != 0) best.raise(seq[p], offer[p]);
    }
}

std::uint32_t chain_of_two_orders(const std::uint32_t* first, const std::uint32_t* second, std::uint32_t n,
                                  DominanceScratch& scratch, std::vector<std::uint32_t>* chain, std::uint32_t* ends) {
    TwoOrders two(first, second, n, scratch);
    std::uint32_t* level = chain != nullptr || ends != nullptr ? two.words + n : nullptr;
    const std::uint32_t length = longest_increasing_run(two.seq, n, two.words, level);
    if (ends != nullptr) {
        for (std::uint32_t p = 0; p < n; ++p) ends[two.rows_by_p[p]] = level[p];
    }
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
    std::uint32_t* offer = two.words;
    for (std::uint32_t p = 0; p < n; ++p) offer[p] = test[two.rows_by_p[p]] + 1;
    bool rises = true;
    // Test values are distinct, so a larger one received means a pair that falls.
    sweep_two_orders(two.seq, offer, n, offer + n,
                     [offer, &rises](std::uint32_t p, std::uint32_t got) { return rises = got < offer[p]; });
    return rises;
}

void max_over_two_orders(const std::uint32_t* first, const std::uint32_t* second, std::uint32_t n,
                         const std::uint32_t* value, const std::uint8_t* source, std::uint32_t* out,
                         DominanceScratch& scratch) {
    TwoOrders two(first, second, n, scratch);
    std::uint32_t* offer = two.words;
    const std::uint32_t* rows_by_p = two.rows_by_p;
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t row = rows_by_p[p];
        offer[p] = source[row] != 0 ? value[row] + 1 : 0;
        out[row] = UINT32_MAX;
    }
    sweep_two_orders(two.seq, offer, n, offer + n, [out, rows_by_p](std::uint32_t p, std::uint32_t got) {
        out[rows_by_p[p]] = got - 1;
        return true;
    });
}

// ---------------------------------------------------------------------------------------
// Three or more orders.
//
// The other orders become coordinates 0..c-1 (c = k - 1) of the positions. The top level
// splits the positions in halves: pairs inside a half are solved in that half, and pairs
// from the lower half to the upper half form a cross problem in which only the c
// coordinates matter. A cross problem over coordinates j..c-1 splits on coordinate j at
// its median and hands the pairs from its lower to its upper half to a cross problem over
// j+1..c-1; with two coordinates left it is one sweep in the order of the first, with
// prefix maxima over the ranks in the second.
//
// List j holds entries sorted by coordinate j, one contiguous range per sub-problem. The
// chain needs its lower half finished before the upper one is fed, so its top level splits
// its sorted lists by stable partitions and merges them back; everything else runs
// bottom-up (halves first, then merges, with the pairs across swept during the merge), so
// that no level sorts. With three orders the top-level lists serve the sweeps directly.
// With more, each top-level cross problem is copied into its own space, its rows renumbered
// in the order of coordinate 0, so that every deeper problem reads a contiguous range of
// that space instead of rows scattered over the whole table.

// Arrays of one space: entries per list and values per row, `stride` apart.
template <Mode M>
struct Space {
    Entry* lists = nullptr;
    std::uint32_t* coords = nullptr;  // coordinates first_coord..c-1
    std::uint32_t first_coord = 0;
    std::uint32_t* key = nullptr;     // rank among the inserts by the last coordinate
    std::uint8_t* roles = nullptr;    // per depth 1.., of the cross problems
    Offers<M> offers;
    std::size_t stride = 0;

    Entry* list(std::uint32_t j) const { return lists + j * stride; }
    std::uint32_t* coord(std::uint32_t j) const { return coords + (j - first_coord) * stride; }
    std::uint8_t* role(std::uint32_t depth) const { return roles + (depth - 1) * stride; }
};

// `C` is the number of coordinates when fixed at compile time (2), or 0 for any.
template <Mode M, std::uint32_t C>
class ManyOrders {
public:
    ManyOrders(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n, DominanceScratch& scratch,
               DominanceCutoffs cutoffs)
        : n_(n), c_(static_cast<std::uint32_t>(k - 1)), cutoffs_(cutoffs) {
        const ScratchSize sizes = many_orders_size(n, k);
        std::uint32_t* words = reserve_words(scratch, sizes.words);
        Entry* entries = reserve_entries(scratch, sizes.entries);
        std::uint8_t* bytes = reserve_bytes(scratch, sizes.bytes);
        const std::size_t size = n;
        const std::size_t c = c_;
        const std::size_t top_lists = c == 2 ? 2 : 1;
        top_.stride = size;
        top_.lists = entries;
        spare_ = entries + top_lists * size;
        rows_by_p_ = words;
        top_.coords = words + size;
        top_.offers.acc = top_.coords + c * size;
        top_.offers.fixed = top_.offers.acc + size;
        std::uint32_t* rest = top_.offers.fixed + size;
        if (c == 2) {
            top_.key = rest;
            rest += size;
        } else {
            cross_.stride = size;
            cross_.lists = spare_ + size;
            cross_.coords = rest;
            cross_.first_coord = 1;
            cross_.key = cross_.coords + (c - 1) * size;
            cross_.offers.acc = cross_.key + size;
            cross_.offers.fixed = cross_.offers.acc + size;
            cross_.roles = bytes;
            rows_of_cross_ = cross_.offers.fixed + size;
            rest = rows_of_cross_ + size;
        }
        slots_ = rest;
        invert(orders[0], n, rows_by_p_);
        for (std::uint32_t j = 0; j < c_; ++j) {
            const std::uint32_t* order = orders[j + 1];
            std::uint32_t* coord = top_.coord(j);
            for (std::uint32_t p = 0; p < n; ++p) coord[p] = order[rows_by_p_[p]];
        }
        std::memset(top_.offers.acc, 0, size * sizeof(std::uint32_t));
    }

    std::uint32_t* rows_by_p() const { return rows_by_p_; }
    Offers<M>& offers() { return top_.offers; }
    std::uint32_t* coord_of(std::uint32_t j) const { return top_.coord(j); }
    std::uint32_t* tails() const { return top_.offers.fixed; }
    bool failed() const { return failed_; }

    // Whether position q is dominated by position p in every coordinate.
    bool below(std::uint32_t q, std::uint32_t p) const { return below_in(top_, q, p, 0); }

    void solve_chain() {
        for (std::uint32_t j = 0; j < top_lists(); ++j) {
            const std::uint32_t* coord = top_.coord(j);
            Entry* list = top_.list(j);
            for (std::uint32_t p = 0; p < n_; ++p) list[coord[p]] = entry_of(coord[p], p);
        }
        chain_range(0, n_);
    }

    void solve_static() { static_range(0, n_); }

private:
    std::uint32_t coordinates() const {
        if constexpr (C != 0) {
            return C;
        } else {
            return c_;
        }
    }
    std::uint32_t top_lists() const { return coordinates() == 2 ? 2 : 1; }

    // Whether row q is dominated by row p of `space` in every coordinate from j0 on.
    bool below_in(const Space<M>& space, std::uint32_t q, std::uint32_t p, std::uint32_t j0) const {
        const std::uint32_t* coord = space.coord(j0);
        for (std::uint32_t j = j0; j < coordinates(); ++j, coord += space.stride) {
            if (coord[q] >= coord[p]) return false;
        }
        return true;
    }

    void partition_top_lists(std::uint32_t l, std::uint32_t r, std::uint32_t mid) {
        for (std::uint32_t j = 0; j < top_lists(); ++j) {
            Entry* list = top_.list(j);
            partition_entries(list + l, list + r, spare_, [mid](std::uint32_t p) { return p >= mid; });
        }
    }

    void merge_lists(const Space<M>& space, std::uint32_t j0, std::uint32_t j1, std::uint32_t s0, std::uint32_t sm,
                     std::uint32_t s1) {
        for (std::uint32_t j = j0; j < j1; ++j) {
            Entry* list = space.list(j);
            merge_entries(list + s0, list + sm, list + s1, spare_);
        }
    }

    // The top level for the chain: the lower half is finished before it feeds the upper.
    void chain_range(std::uint32_t l, std::uint32_t r) {
        if (r - l <= cutoffs_.pairwise_rows) {
            std::uint32_t* acc = top_.offers.acc;
            for (std::uint32_t p = l + 1; p < r; ++p) {
                std::uint32_t best = acc[p];
                for (std::uint32_t q = l; q < p; ++q) {
                    if (acc[q] >= best && below(q, p)) best = acc[q] + 1;
                }
                acc[p] = best;
            }
            return;
        }
        const std::uint32_t mid = l + (r - l) / 2;
        partition_top_lists(l, r, mid);
        chain_range(l, mid);
        if (coordinates() == 2) {
            chain_cross_of_halves(l, mid, r);
        } else {
            cross_in_own_space(l, mid, r, [](std::uint32_t) { return true; });
        }
        chain_range(mid, r);
        merge_lists(top_, 0, top_lists(), l, mid, r);
    }

    // The cross problem of the chain with two coordinates, read from the lists still split
    // in halves: ranks among the lower half by coordinate 1, then the sweep by coordinate 0.
    void chain_cross_of_halves(std::uint32_t l, std::uint32_t mid, std::uint32_t r) {
        std::uint32_t* key = top_.key;
        {
            const Entry* list = top_.list(1);
            const Entry* a = list + l;
            const Entry* a_end = list + mid;
            const Entry* b = list + mid;
            const Entry* b_end = list + r;
            std::uint32_t below_count = 0;
            while (a < a_end && b < b_end) {
                const bool take_a = *a < *b;
                const Entry e = take_a ? *a : *b;
                key[position_of(e)] = below_count;
                below_count += take_a;
                a += take_a;
                b += !take_a;
            }
            for (; a < a_end; ++a) key[position_of(*a)] = below_count++;
            for (; b < b_end; ++b) key[position_of(*b)] = below_count;
        }
        PrefixMaxima best(slots_, mid - l);
        const Entry* list = top_.list(0);
        const Entry* a = list + l;
        const Entry* a_end = list + mid;
        const Entry* b = list + mid;
        const Entry* b_end = list + r;
        std::uint32_t* acc = top_.offers.acc;
        while (a < a_end && b < b_end) {
            if (*a < *b) {
                const std::uint32_t p = position_of(*a++);
                best.raise(key[p], acc[p] + 1);
            } else {
                const std::uint32_t p = position_of(*b++);
                acc[p] = std::max(acc[p], best.below(key[p]));
            }
        }
        for (; b < b_end; ++b) {
            const std::uint32_t p = position_of(*b);
            acc[p] = std::max(acc[p], best.below(key[p]));
        }
    }

    // The top level for the static modes, bottom-up: leaves [l, r) with its lists sorted and
    // returns how many of its positions offer a value (every position queries).
    std::uint32_t static_range(std::uint32_t l, std::uint32_t r) {
        if (r - l <= cutoffs_.pairwise_rows) return static_leaf(l, r);
        const std::uint32_t mid = l + (r - l) / 2;
        const std::uint32_t lower_offering = static_range(l, mid);
        if (failed_) return 0;
        const std::uint32_t upper_offering = static_range(mid, r);
        if (failed_) return 0;
        const std::uint32_t* fixed = top_.offers.fixed;
        const auto offers = [fixed](std::uint32_t p) { return fixed[p] != 0; };
        if (lower_offering == 0) {
            merge_lists(top_, 0, top_lists(), l, mid, r);
        } else if (coordinates() == 2) {
            merge_sweeping(top_, l, mid, r, offers, [](std::uint32_t) { return true; });
        } else {
            cross_in_own_space(l, mid, r, offers);
            merge_lists(top_, 0, 1, l, mid, r);
        }
        return lower_offering + upper_offering;
    }

    std::uint32_t static_leaf(std::uint32_t l, std::uint32_t r) {
        const std::uint32_t* fixed = top_.offers.fixed;
        std::uint32_t offering = 0;
        for (std::uint32_t p = l; p < r; ++p) {
            for (std::uint32_t q = l; q < p; ++q) {
                if (fixed[q] != 0 && below(q, p) && !top_.offers.receive(p, fixed[q])) {
                    failed_ = true;
                    return 0;
                }
            }
            offering += fixed[p] != 0;
        }
        for (std::uint32_t j = 0; j < top_lists(); ++j) {
            const std::uint32_t* coord = top_.coord(j);
            Entry* list = top_.list(j);
            for (std::uint32_t p = l; p < r; ++p) list[p] = entry_of(coord[p], p);
            sort_few_entries(list + l, list + r);
        }
        return offering;
    }

    // The cross problem over the last two coordinates (a = c - 2, b = c - 1) of `space`
    // between the halves [l, mid) and [mid, r) of their lists, each sorted, merged on the
    // way: the merge of list b ranks the inserting lower rows, and the merge of list a runs
    // the sweep.
    template <class LowInserts, class HighQueries>
    void merge_sweeping(Space<M>& space, std::uint32_t l, std::uint32_t mid, std::uint32_t r, LowInserts low_inserts,
                        HighQueries high_queries) {
        const std::size_t low_count = mid - l;
        std::uint32_t* key = space.key;
        std::uint32_t inserts = 0;
        {
            Entry* list = space.list(coordinates() - 1);
            std::memcpy(spare_, list + l, low_count * sizeof(Entry));
            const Entry* a = spare_;
            const Entry* a_end = spare_ + low_count;
            const Entry* b = list + mid;
            const Entry* b_end = list + r;
            Entry* out = list + l;
            while (a < a_end && b < b_end) {
                const bool take_a = *a < *b;
                const Entry e = take_a ? *a : *b;
                *out++ = e;
                const std::uint32_t p = position_of(e);
                key[p] = inserts;
                inserts += take_a && low_inserts(p);
                a += take_a;
                b += !take_a;
            }
            for (const Entry* rest = a; rest < a_end; ++rest) {
                const std::uint32_t p = position_of(*rest);
                key[p] = inserts;
                inserts += low_inserts(p);
            }
            for (const Entry* rest = b; rest < b_end; ++rest) key[position_of(*rest)] = inserts;
            std::memcpy(out, a, static_cast<std::size_t>(a_end - a) * sizeof(Entry));
        }
        Entry* list = space.list(coordinates() - 2);
        if (inserts == 0) {
            merge_entries(list + l, list + mid, list + r, spare_);
            return;
        }
        PrefixMaxima best(slots_, inserts);
        std::memcpy(spare_, list + l, low_count * sizeof(Entry));
        const Entry* a = spare_;
        const Entry* a_end = spare_ + low_count;
        const Entry* b = list + mid;
        const Entry* b_end = list + r;
        Entry* out = list + l;
        bool raised = false;
        while (a < a_end && b < b_end) {
            if (*a < *b) {
                const std::uint32_t p = position_of(*a);
                if (low_inserts(p)) {
                    best.raise(key[p], space.offers.offered(p));
                    raised = true;
                }
                *out++ = *a++;
            } else {
                const std::uint32_t p = position_of(*b);
                if (raised && high_queries(p)) {
                    const std::uint32_t got = best.below(key[p]);
                    if (got != 0 && !space.offers.receive(p, got)) {
                        failed_ = true;
                        return;
                    }
                }
                *out++ = *b++;
            }
        }
        for (const Entry* rest = b; raised && rest < b_end; ++rest) {
            const std::uint32_t p = position_of(*rest);
            if (!high_queries(p)) continue;
            const std::uint32_t got = best.below(key[p]);
            if (got != 0 && !space.offers.receive(p, got)) {
                failed_ = true;
                return;
            }
        }
        std::memcpy(out, a, static_cast<std::size_t>(a_end - a) * sizeof(Entry));
    }

    // The pairs from the lower half [l, mid) to the upper half [mid, r) of the top level
    // over coordinates 0..c-1 (three or more), in the cross space: its rows 0..r-l-1 are the
    // positions of [l, r) by coordinate 0, read from the top-level list 0 (left as it was).
    template <class LowInserts>
    void cross_in_own_space(std::uint32_t l, std::uint32_t mid, std::uint32_t r, LowInserts low_inserts) {
        const Entry* top_list = top_.list(0);
        Entry* list = cross_.list(0);
        std::uint8_t* role = cross_.role(1);
        const Offers<M>& from = top_.offers;
        Offers<M>& to = cross_.offers;
        const Entry* a = top_list + l;
        const Entry* a_end = top_list + mid;
        const Entry* b = top_list + mid;
        const Entry* b_end = top_list + r;
        std::uint32_t inserts = 0;
        for (std::uint32_t i = 0; a < a_end || b < b_end; ++i) {
            const bool take_a = b == b_end || (a < a_end && *a < *b);
            const Entry e = take_a ? *a++ : *b++;
            const std::uint32_t p = position_of(e);
            rows_of_cross_[i] = p;
            list[i] = entry_of(static_cast<std::uint32_t>(e >> 32), i);
            for (std::uint32_t j = 1; j < coordinates(); ++j) cross_.coord(j)[i] = top_.coord(j)[p];
            const bool inserting = take_a && low_inserts(p);
            role[i] = take_a ? (inserting ? kInserts : 0) : kQueries;
            inserts += inserting;
            if constexpr (M == Mode::Closure) {
                to.fixed[i] = from.fixed[p];
            } else if constexpr (M == Mode::Maximum) {
                to.fixed[i] = from.fixed[p];
                to.acc[i] = 0;
            } else {
                to.acc[i] = from.acc[p];
            }
        }
        if (inserts == 0) return;
        const std::uint32_t size = r - l;
        cross_range(1, 0, size);
        if constexpr (M != Mode::Closure) {
            for (std::uint32_t i = 0; i < size; ++i) {
                if (role[i] == kQueries) from.acc[rows_of_cross_[i]] = std::max(from.acc[rows_of_cross_[i]], to.acc[i]);
            }
        }
    }

    // The pairs from inserting to querying rows of [s0, s1) of the cross space over the
    // coordinates j = depth - 1 to c - 1 (three or more), with list j sorted over the range.
    // Bottom-up: the halves by coordinate j first, then the pairs across them over the
    // coordinates after j, solved while or after the halves' lists merge. The lists after
    // j are rebuilt from list j at the leaves, so they need no order on entry and leave
    // sorted.
    void cross_range(std::uint32_t depth, std::uint32_t s0, std::uint32_t s1) {
        const std::uint32_t j = depth - 1;
        const Entry* by_j = cross_.list(j);
        const std::uint8_t* role = cross_.role(depth);
        if (s1 - s0 <= cutoffs_.pairwise_cross_rows) {
            for (std::uint32_t i = s0 + 1; i < s1; ++i) {
                const std::uint32_t p = position_of(by_j[i]);
                if ((role[p] & kQueries) == 0) continue;
                for (std::uint32_t h = s0; h < i; ++h) {
                    const std::uint32_t q = position_of(by_j[h]);
                    if ((role[q] & kInserts) != 0 && below_in(cross_, q, p, j + 1) &&
                        !cross_.offers.receive(p, cross_.offers.offered(q))) {
                        failed_ = true;
                        return;
                    }
                }
            }
            for (std::uint32_t other = j + 1; other < coordinates(); ++other) {
                const std::uint32_t* coord = cross_.coord(other);
                Entry* list = cross_.list(other);
                for (std::uint32_t i = s0; i < s1; ++i) {
                    const std::uint32_t p = position_of(by_j[i]);
                    list[i] = entry_of(coord[p], p);
                }
                sort_few_entries(list + s0, list + s1);
            }
            return;
        }
        const std::uint32_t sm = s0 + (s1 - s0) / 2;
        cross_range(depth, s0, sm);
        if (failed_) return;
        cross_range(depth, sm, s1);
        if (failed_) return;
        if (depth + 2 == coordinates()) {
            merge_sweeping(cross_, s0, sm, s1, [role](std::uint32_t p) { return (role[p] & kInserts) != 0; },
                           [role](std::uint32_t p) { return (role[p] & kQueries) != 0; });
            return;
        }
        merge_lists(cross_, j + 1, coordinates(), s0, sm, s1);
        std::uint8_t* next = cross_.role(depth + 1);
        std::uint32_t low_inserts = 0;
        std::uint32_t high_queries = 0;
        for (std::uint32_t i = s0; i < sm; ++i) {
            const std::uint32_t p = position_of(by_j[i]);
            next[p] = role[p] & kInserts;
            low_inserts += next[p];
        }
        for (std::uint32_t i = sm; i < s1; ++i) {
            const std::uint32_t p = position_of(by_j[i]);
            next[p] = role[p] & kQueries;
            high_queries += next[p] != 0;
        }
        if (low_inserts > 0 && high_queries > 0) cross_range(depth + 1, s0, s1);
    }

    std::uint32_t n_;
    std::uint32_t c_;
    DominanceCutoffs cutoffs_;
    Space<M> top_;
    Space<M> cross_;
    Entry* spare_ = nullptr;
    std::uint32_t* rows_by_p_ = nullptr;
    std::uint32_t* rows_of_cross_ = nullptr;  // top-level position of each row of the cross space
    std::uint32_t* slots_ = nullptr;
    bool failed_ = false;
};

template <std::uint32_t C>
std::uint32_t chain_of_many_orders(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n,
                                   DominanceScratch& scratch, std::vector<std::uint32_t>* chain,
                                   std::uint32_t needed, DominanceCutoffs cutoffs, std::uint32_t* ends) {
    ManyOrders<Mode::Chain, C> many(orders, k, n, scratch, cutoffs);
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
    std::uint32_t* level = many.offers().acc;
    std::uint32_t length = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        level[p] += 1;
        length = std::max(length, level[p]);
    }
    if (ends != nullptr) {
        const std::uint32_t* rows_by_p = many.rows_by_p();
        for (std::uint32_t p = 0; p < n; ++p) ends[rows_by_p[p]] = level[p];
    }
    if (chain != nullptr) {
        write_chain(level, length, many.rows_by_p(),
                    [&many](std::uint32_t q, std::uint32_t p) { return many.below(q, p); }, *chain);
    }
    return length;
}

template <std::uint32_t C>
bool many_orders_rise(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n, const std::uint32_t* test,
                      DominanceScratch& scratch, DominanceCutoffs cutoffs) {
    ManyOrders<Mode::Closure, C> many(orders, k, n, scratch, cutoffs);
    const std::uint32_t* rows_by_p = many.rows_by_p();
    std::uint32_t* fixed = many.offers().fixed;
    for (std::uint32_t p = 0; p < n; ++p) fixed[p] = test[rows_by_p[p]] + 1;
    many.solve_static();
    return !many.failed();
}

template <std::uint32_t C>
void max_over_many_orders(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n,
                          const std::uint32_t* value, const std::uint8_t* source, std::uint32_t* out,
                          DominanceScratch& scratch, DominanceCutoffs cutoffs) {
    ManyOrders<Mode::Maximum, C> many(orders, k, n, scratch, cutoffs);
    const std::uint32_t* rows_by_p = many.rows_by_p();
    std::uint32_t* fixed = many.offers().fixed;
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t row = rows_by_p[p];
        fixed[p] = source[row] != 0 ? value[row] + 1 : 0;
    }
    many.solve_static();
    const std::uint32_t* acc = many.offers().acc;
    for (std::uint32_t p = 0; p < n; ++p) out[rows_by_p[p]] = acc[p] - 1;
}

// The orders with repeated pointers dropped, in a small array or on the heap for many.
struct DistinctOrders {
    static constexpr std::size_t kInline = 16;
    const std::uint32_t* inline_orders[kInline];
    std::vector<const std::uint32_t*> heap;
    const std::uint32_t** orders;
    std::size_t count = 0;

    explicit DistinctOrders(std::span<const std::uint32_t* const> dims) {
        if (dims.size() <= kInline) {
            orders = inline_orders;
        } else {
            heap.resize(dims.size());
            orders = heap.data();
        }
        for (const std::uint32_t* dim : dims) {
            if (std::find(orders, orders + count, dim) == orders + count) orders[count++] = dim;
        }
    }
};

}  // namespace

std::uint64_t dominance_scratch_bytes(std::uint64_t n, std::size_t k) {
    const std::size_t rows = static_cast<std::size_t>(n);
    ScratchSize most = one_order_size(rows);
    const auto widen = [&most](ScratchSize size) {
        most.words = std::max(most.words, size.words);
        most.entries = std::max(most.entries, size.entries);
        most.bytes = std::max(most.bytes, size.bytes);
    };
    if (k >= 2) widen(two_orders_size(rows));
    if (k >= 3) widen(many_orders_size(rows, k));
    return static_cast<std::uint64_t>(most.words) * sizeof(std::uint32_t) +
           static_cast<std::uint64_t>(most.entries) * sizeof(Entry) + most.bytes;
}

namespace {

// The longest chains of a few rows under three or more orders, by bit sets over the
// positions (the rows in the first order): the positions below p in order j are a prefix of
// order j, kept as a bit set per rank, and the AND of those sets over the other orders holds
// every position dominated by p. Level l is the set of positions done whose chain has more
// than l rows; the levels are nested, so the highest one met is found by bisection. Time
// O(k n^2 / 64) words, without the logarithmic factors of the divide and conquer.
std::uint32_t chain_by_bits(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n,
                            DominanceScratch& scratch, std::vector<std::uint32_t>* chain, std::uint32_t* ends) {
    const std::size_t words = (static_cast<std::size_t>(n) + 63) / 64;
    const std::size_t c = k - 1;
    std::uint32_t* rows_by_p = reserve_words(scratch, (c + 2) * static_cast<std::size_t>(n));
    std::uint32_t* coords = rows_by_p + n;
    std::uint32_t* level = coords + c * n;
    Entry* prefixes = reserve_entries(scratch, (c * (n + 1) + n + 1) * words);
    Entry* levels = prefixes + c * (n + 1) * words;
    Entry* dominated = levels + static_cast<std::size_t>(n) * words;
    invert(orders[0], n, rows_by_p);
    for (std::size_t j = 0; j < c; ++j) {
        std::uint32_t* coord = coords + j * n;
        for (std::uint32_t p = 0; p < n; ++p) coord[p] = orders[j + 1][rows_by_p[p]];
        // The position of each rank in this order (level is free until the sweep).
        for (std::uint32_t p = 0; p < n; ++p) level[coord[p]] = p;
        Entry* prefix = prefixes + j * (n + 1) * words;
        std::fill(prefix, prefix + words, Entry{0});
        for (std::uint32_t v = 0; v < n; ++v) {
            Entry* next = prefix + (v + 1) * words;
            std::copy(next - words, next, next);
            next[level[v] / 64] |= Entry{1} << (level[v] % 64);
        }
    }
    std::uint32_t top = 0;  // levels in use
    std::uint32_t length = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        // Only positions before p are in the levels yet.
        const std::size_t used = p / 64 + 1;
        const Entry* first = prefixes + static_cast<std::size_t>(coords[p]) * words;
        for (std::size_t w = 0; w < used; ++w) dominated[w] = first[w];
        for (std::size_t j = 1; j < c; ++j) {
            const Entry* prefix = prefixes + (j * (n + 1) + coords[j * n + p]) * words;
            for (std::size_t w = 0; w < used; ++w) dominated[w] &= prefix[w];
        }
        const auto meets = [&](std::uint32_t l) {
            const Entry* set = levels + static_cast<std::size_t>(l) * words;
            Entry any = 0;
            for (std::size_t w = 0; w < used; ++w) any |= set[w] & dominated[w];
            return any != 0;
        };
        std::uint32_t lo = 0;
        std::uint32_t hi = top;
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (meets(mid)) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        const std::uint32_t up = lo + 1;
        if (up > top) {
            std::fill(levels + static_cast<std::size_t>(top) * words, levels + static_cast<std::size_t>(up) * words,
                      Entry{0});
            top = up;
        }
        for (std::uint32_t l = 0; l < up; ++l) levels[l * words + p / 64] |= Entry{1} << (p % 64);
        level[p] = up;
        length = std::max(length, up);
    }
    if (ends != nullptr) {
        for (std::uint32_t p = 0; p < n; ++p) ends[rows_by_p[p]] = level[p];
    }
    if (chain != nullptr) {
        write_chain(level, length, rows_by_p,
                    [coords, c, n](std::uint32_t q, std::uint32_t p) {
                        for (std::size_t j = 0; j < c; ++j) {
                            if (coords[j * n + q] >= coords[j * n + p]) return false;
                        }
                        return true;
                    },
                    *chain);
    }
    return length;
}

std::uint32_t chain_of_distinct_orders(std::span<const std::uint32_t* const> dims, std::uint32_t n,
                                       DominanceScratch& scratch, std::vector<std::uint32_t>* chain,
                                       std::uint32_t needed, DominanceCutoffs cutoffs, std::uint32_t* ends) {
    const DistinctOrders distinct(dims);
    if (n == 0 || distinct.count == 0) {
        if (chain != nullptr) chain->clear();
        return 0;
    }
    switch (distinct.count) {
        case 1:
            return chain_of_one_order(distinct.orders[0], n, chain, ends);
        case 2:
            return chain_of_two_orders(distinct.orders[0], distinct.orders[1], n, scratch, chain, ends);
        case 3:
            return chain_of_many_orders<2>(distinct.orders, 3, n, scratch, chain, needed, cutoffs, ends);
        default:
            return chain_of_many_orders<0>(distinct.orders, distinct.count, n, scratch, chain, needed, cutoffs, ends);
    }
}

}  // namespace

std::uint32_t longest_dominance_chain(std::span<const std::uint32_t* const> dims, std::uint32_t n,
                                      DominanceScratch& scratch, std::vector<std::uint32_t>* chain,
                                      std::uint32_t needed, DominanceCutoffs cutoffs) {
    VGN_ASSERT(!dims.empty(), "the dominance functions need k >= 1 orders");
    VGN_ASSERT(preconditions::are_permutations(dims, n), "each order is a permutation of the rows");
    return chain_of_distinct_orders(dims, n, scratch, chain, needed, cutoffs, nullptr);
}

std::uint32_t dominance_chain_ends(std::span<const std::uint32_t* const> dims, std::uint32_t n,
                                   DominanceScratch& scratch, std::uint32_t* ends, std::vector<std::uint32_t>* chain,
                                   DominanceCutoffs cutoffs) {
    VGN_ASSERT(!dims.empty(), "the dominance functions need k >= 1 orders");
    VGN_ASSERT(preconditions::are_permutations(dims, n), "each order is a permutation of the rows");
    const DistinctOrders distinct(dims);
    if (distinct.count >= 3 && n > 0 && n <= cutoffs.bit_chain_rows) {
        return chain_by_bits(distinct.orders, distinct.count, n, scratch, chain, ends);
    }
    return chain_of_distinct_orders(dims, n, scratch, chain, 0, cutoffs, ends);
}

std::uint64_t bit_chain_bytes(std::uint64_t n, std::size_t k) {
    if (k < 3 || n > kBitChainRows) return 0;
    const std::uint64_t words = (n + 63) / 64;
    return 4 * (k + 1) * n + 8 * ((k - 1) * (n + 1) + n + 1) * words;
}

bool dominated_pairs_rise(std::span<const std::uint32_t* const> dims, std::uint32_t n, const std::uint32_t* test,
                          DominanceScratch& scratch, DominanceCutoffs cutoffs) {
    VGN_ASSERT(!dims.empty(), "the dominance functions need k >= 1 orders");
    VGN_ASSERT(preconditions::are_permutations(dims, n), "each order is a permutation of the rows");
    VGN_ASSERT(preconditions::are_permutations(std::span(&test, 1), n), "the tested order is a permutation of the rows");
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
        case 3:
            return many_orders_rise<2>(distinct.orders, 3, n, test, scratch, cutoffs);
        default:
            return many_orders_rise<0>(distinct.orders, distinct.count, n, test, scratch, cutoffs);
    }
}

void max_over_dominated(std::span<const std::uint32_t* const> dims, std::uint32_t n, const std::uint32_t* value,
                        const std::uint8_t* source, std::uint32_t* out, DominanceScratch& scratch,
                        DominanceCutoffs cutoffs) {
    VGN_ASSERT(!dims.empty(), "the dominance functions need k >= 1 orders");
    VGN_ASSERT(preconditions::are_permutations(dims, n), "each order is a permutation of the rows");
    VGN_ASSERT(preconditions::are_apart(out, value, n), "out does not overlap value");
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
        case 3:
            max_over_many_orders<2>(distinct.orders, 3, n, value, source, out, scratch, cutoffs);
            return;
        default:
            max_over_many_orders<0>(distinct.orders, distinct.count, n, value, source, out, scratch, cutoffs);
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
