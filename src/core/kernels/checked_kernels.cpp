// Checks of the kernels' inputs given as plain vectors, and the kernels run on them.
#include "core/kernels/checked_kernels.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "core/kernels/dominance.hpp"
#include "core/kernels/dominance_count.hpp"
#include "core/kernels/relation.hpp"
#include "core/kernels/row_dominance.hpp"

namespace vgn {
namespace {

// Turns plain vectors of ranks and of booleans into the 32-bit words and packed bit rows the
// kernels read, refuses malformed input with a ValueError, runs one kernel and widens its answer
// for the caller. The dominance entry points get their orders through checked_orders, except
// rows_above_of, which checks ranges itself because ties are allowed there; the relation entry
// points start from packed_relations. Every entry point runs inside allocating, and its scratch
// lives for one call, so calls share no state. The constant caps row counts and cutoffs so that
// they fit 32 bits.
constexpr std::uint64_t kMostRows = std::numeric_limits<std::uint32_t>::max();

// A permutation of 0..n-1 as 32-bit words; ValueError naming `what` otherwise.
Result<std::vector<std::uint32_t>> permutation_of(const std::vector<std::uint64_t>& values, std::uint64_t n,
                                                   const std::string& what) {
    // Checked before the loop, which reads values[at] for every at below n.
    if (values.size() != n) {
        return fail(ErrorKind::ValueError,
                    what + " holds " + std::to_string(values.size()) + " entries, not " + std::to_string(n));
    }
    std::vector<std::uint32_t> words(n);
    // One mark per value: n entries that are all below n and all distinct must cover 0..n-1, so no
    // second pass for missing values is needed.
    std::vector<std::uint8_t> seen(n);
    for (std::uint64_t at = 0; at < n; ++at) {
        const std::uint64_t value = values[at];
        // The range test comes first because it guards the index into seen. For {0, 2, 2} with n =
        // 3, the third entry finds seen[2] set and the message ends in "(2 at 2)". With n = 0 the
        // loop never runs, so n - 1 in the message cannot wrap.
        if (value >= n || seen[value] != 0) {
            return fail(ErrorKind::ValueError, what + " is not a permutation of 0.." + std::to_string(n - 1) + " (" +
                                                   std::to_string(value) + " at " + std::to_string(at) + ")");
        }
        seen[value] = 1;
        // The cast loses nothing: value is below n, and the callers hold n to at most kMostRows
        // before coming here.
        words[at] = static_cast<std::uint32_t>(value);
    }
    return words;
}

// Orders checked, and the pointers the kernels read them through.
struct CheckedOrders {
    std::vector<std::vector<std::uint32_t>> ranks;
    // Points into the buffers owned by ranks. Moving the struct keeps those buffers and so the
    // pointers; a copy's dims would still point into the struct it was copied from, so pass this
    // by reference or move it.
    std::vector<const std::uint32_t*> dims;
    std::uint32_t n = 0;
};

// The first order sets n and every other one must match it. Orders that are all empty pass with n
// = 0; only a list without any order is refused.
Result<CheckedOrders> checked_orders(const RankLists& orders) {
    if (orders.empty()) return fail(ErrorKind::ValueError, "orders must hold at least one order");
    const std::uint64_t n = orders.front().size();
    // Tested before anything of size n is allocated, and before n is narrowed to 32 bits below.
    if (n > kMostRows) return fail(ErrorKind::MemoryError, "");
    CheckedOrders checked;
    checked.n = static_cast<std::uint32_t>(n);
    for (std::size_t d = 0; d < orders.size(); ++d) {
        auto ranks = permutation_of(orders[d], n, "order " + std::to_string(d));
        // Stops at the first bad order, so the error names the lowest index that fails.
        if (!ranks) return fail(std::move(ranks.error()));
        checked.ranks.push_back(std::move(*ranks));
    }
    for (const auto& ranks : checked.ranks) checked.dims.push_back(ranks.data());
    return checked;
}

// Maps one optional number to the kernels' cutoffs: absent keeps the defaults, while 5 gives 5 for
// both pairwise cutoffs and 0 for bit_chain_rows.
Result<DominanceCutoffs> cutoffs_of(std::optional<std::uint64_t> pairwise_rows) {
    if (!pairwise_rows) return DominanceCutoffs{};
    if (*pairwise_rows == 0) return fail(ErrorKind::ValueError, "pairwise_rows must be at least 1");
    // Clamped before narrowing: 2^32 cast directly would wrap to 0, the very value refused above.
    const auto rows = static_cast<std::uint32_t>(std::min(*pairwise_rows, kMostRows));
    return DominanceCutoffs{.pairwise_rows = rows, .pairwise_cross_rows = rows, .bit_chain_rows = 0};
}

// Relations packed as the kernels store an item's relation: row s in words_per_row(n)
// words, bit t of them for the pair (s, t).
struct PackedRelations {
    std::uint64_t n = 0;
    std::uint64_t words = 0;
    // One vector per relation, each of n * words words, in the order the relations were given.
    std::vector<std::vector<std::uint64_t>> bits;
};

// An empty list of relations is no error here: it gives n = 0 and no bits. A caller that needs at
// least one relation has to refuse that itself.
Result<PackedRelations> packed_relations(const std::vector<PairRows>& relations) {
    PackedRelations packed;
    packed.n = relations.empty() ? 0 : relations.front().size();
    if (packed.n > kMostRows) return fail(ErrorKind::MemoryError, "");
    packed.words = words_per_row(packed.n);
    for (std::size_t i = 0; i < relations.size(); ++i) {
        const PairRows& rows = relations[i];
        const std::string name = "relation " + std::to_string(i);
        if (rows.size() != packed.n) {
            return fail(ErrorKind::ValueError, name + " has " + std::to_string(rows.size()) + " rows, relation 0 has " +
                                                   std::to_string(packed.n));
        }
        // Starts at zero, so only the pairs that hold are written and the bits past column n in a
        // row's last word stay clear. check_transitive_in_order compares whole words and relies on
        // that.
        std::vector<std::uint64_t> bits(packed.n * packed.words);
        for (std::uint64_t s = 0; s < packed.n; ++s) {
            // Every row is measured before it is read, since the inner vectors may differ in
            // length.
            if (rows[s].size() != packed.n) {
                return fail(ErrorKind::ValueError, name + " row " + std::to_string(s) + " has " +
                                                       std::to_string(rows[s].size()) + " entries, not " +
                                                       std::to_string(packed.n));
            }
            for (std::uint64_t t = 0; t < packed.n; ++t) {
                // Word index and bit index both come from t. With 64-bit words and two words per
                // row, the pair (1, 69) sets bit 5 of word 1 * 2 + 1 = 3.
                if (rows[s][t]) bits[s * packed.words + t / kWordBits] |= std::uint64_t{1} << (t % kWordBits);
            }
        }
        packed.bits.push_back(std::move(bits));
    }
    return packed;
}

// ValueError unless the relation holds (s, u) whenever it holds (s, t) and (t, u), and
// `reading` (rows in the order the chain kernel takes them) puts every row after its
// successors.
Status check_transitive_in_order(const std::vector<std::uint64_t>& bits, std::uint64_t n, std::uint64_t words,
                                 const std::vector<std::uint32_t>& reading, const std::string& name) {
    // The inverse of reading, so that two rows' positions compare in constant time: reading {2, 0,
    // 1} gives place[2] = 0, place[0] = 1 and place[1] = 2.
    std::vector<std::uint32_t> place(n);
    for (std::uint32_t k = 0; k < n; ++k) place[reading[k]] = k;
    for (std::uint64_t s = 0; s < n; ++s) {
        const std::uint64_t* row = bits.data() + s * words;
        for (std::uint64_t t = 0; t < n; ++t) {
            if (!holds_pair(bits.data(), words, s, t)) continue;
            // Equality is refused too, which rules out a pair (s, s). Since each pair must lead to
            // a strictly earlier place, a relation that passes has no cycle.
            if (place[t] >= place[s]) {
                return fail(ErrorKind::ValueError, "order " + name + " takes row " + std::to_string(s) +
                                                       " before its successor " + std::to_string(t));
            }
            // Transitivity is tested a word at a time: every successor of t must also be a
            // successor of s, so a bit set in t's row and clear in s's row is a counterexample.
            const std::uint64_t* next = bits.data() + t * words;
            for (std::uint64_t w = 0; w < words; ++w) {
                if ((next[w] & ~row[w]) != 0) {
                    // The lowest missing successor is reported. If s's word is 0b0010 and t's is
                    // 0b0110, the difference is 0b0100 and u is 2 in word 0. The test above keeps
                    // the word nonzero, as __builtin_ctzll is undefined for 0.
                    const auto u = w * kWordBits + static_cast<std::uint64_t>(__builtin_ctzll(next[w] & ~row[w]));
                    return fail(ErrorKind::ValueError, "relation " + name + " is not transitive: it holds (" +
                                                           std::to_string(s) + ", " + std::to_string(t) + ") and (" +
                                                           std::to_string(t) + ", " + std::to_string(u) +
                                                           ") but not (" + std::to_string(s) + ", " +
                                                           std::to_string(u) + ")");
                }
            }
        }
    }
    return {};
}

// The relation as the kernel left it, read through its row marks.
std::vector<std::vector<std::uint8_t>> pairs_of(const SupportRelation& relation) {
    std::vector<std::vector<std::uint8_t>> pairs(relation.rows, std::vector<std::uint8_t>(relation.rows));
    for (std::uint64_t s = 0; s < relation.rows; ++s) {
        // A row without its mark comes out as all zeros, whatever its words hold.
        if (!relation.row_holds_bits(s)) continue;
        for (std::uint64_t t = 0; t < relation.rows; ++t) pairs[s][t] = holds_pair(relation.bits.get(), relation.words, s, t);
    }
    return pairs;
}

// Runs `body`, with std::bad_alloc as a MemoryError.
template <class Body>
auto allocating(Body&& body) -> decltype(body()) {
    // The body must return a Result, because the failure below has to convert to the same type;
    // the lambdas passed in spell out their return type for that reason. Only std::bad_alloc is
    // caught, and any other exception passes through.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

}  // namespace

Result<std::uint64_t> count_dominated_pairs_of(const RankLists& orders, std::uint64_t pairwise_rows) {
    return allocating([&]() -> Result<std::uint64_t> {
        auto checked = checked_orders(orders);
        if (!checked) return fail(std::move(checked.error()));
        DominanceScratch scratch;
        // Clamped first, as a plain cast would keep only the low 32 bits: 2^32 + 5 would turn into
        // 5.
        const auto cutoff = static_cast<std::uint32_t>(std::min(pairwise_rows, kMostRows));
        return count_dominated_pairs(checked->dims, checked->n, scratch, cutoff);
    });
}

// Does not use checked_orders, since that demands permutations: ranks {0, 0, 1} are valid here
// with a tie on 0, and only the length and the range of each order are checked.
Result<std::vector<std::uint64_t>> rows_above_of(const RankLists& ranks, std::optional<std::uint64_t> pairwise_rows) {
    return allocating([&]() -> Result<std::vector<std::uint64_t>> {
        if (ranks.empty()) return fail(ErrorKind::ValueError, "ranks must hold at least one order");
        if (pairwise_rows && *pairwise_rows == 0) return fail(ErrorKind::ValueError, "pairwise_rows must be at least 1");
        const std::uint64_t n = ranks.front().size();
        if (n > kMostRows) return fail(ErrorKind::MemoryError, "");
        // Sized up front so that each words[d] stays in place while dims collects pointers.
        std::vector<std::vector<std::uint32_t>> words(ranks.size());
        std::vector<const std::uint32_t*> dims;
        for (std::size_t d = 0; d < ranks.size(); ++d) {
            if (ranks[d].size() != n) {
                return fail(ErrorKind::ValueError, "order " + std::to_string(d) + " holds " +
                                                       std::to_string(ranks[d].size()) + " ranks, not " +
                                                       std::to_string(n));
            }
            for (std::uint64_t rank : ranks[d]) {
                if (rank >= n) {
                    return fail(ErrorKind::ValueError, "order " + std::to_string(d) + " holds rank " +
                                                           std::to_string(rank) + ", not below " + std::to_string(n));
                }
                words[d].push_back(static_cast<std::uint32_t>(rank));
            }
            // Taken only after the last push_back into words[d], since a growing vector may move
            // its buffer and leave the pointer dangling.
            dims.push_back(words[d].data());
        }
        std::vector<std::uint32_t> rows(n);
        // Lists every row, so the kernel is asked about all of them and counts has one slot for
        // each.
        for (std::uint32_t r = 0; r < n; ++r) rows[r] = r;
        std::vector<std::uint64_t> counts(n, 0);
        RowDominance dominance;
        // An absent cutoff means the row kernel's own default, not the DominanceCutoffs used by
        // the other entry points. For empty input the call below still passes 1 rather than 0 as
        // its second argument.
        const auto cutoff = static_cast<std::uint32_t>(std::min(pairwise_rows.value_or(kRowDominancePairwiseRows), kMostRows));
        (void)dominance.count_above(dims, static_cast<std::uint32_t>(std::max<std::uint64_t>(n, 1)), rows, counts.data(),
                                    {}, cutoff);
        return counts;
    });
}

Result<DominanceChainFound> longest_dominance_chain_of(const RankLists& orders, std::uint64_t needed,
                                                       std::optional<std::uint64_t> pairwise_rows) {
    return allocating([&]() -> Result<DominanceChainFound> {
        auto checked = checked_orders(orders);
        if (!checked) return fail(std::move(checked.error()));
        auto cutoffs = cutoffs_of(pairwise_rows);
        if (!cutoffs) return fail(std::move(cutoffs.error()));
        DominanceScratch scratch;
        std::vector<std::uint32_t> chain;
        // No chain is longer than 2^32 - 1 rows, so a larger need is the same as that one.
        const auto need = static_cast<std::uint32_t>(std::min(needed, kMostRows));
        // The kernel returns the length and writes the rows into chain, which is widened to 64
        // bits for the result.
        const std::uint32_t length = longest_dominance_chain(checked->dims, checked->n, scratch, &chain, need, *cutoffs);
        return DominanceChainFound{length, std::vector<std::uint64_t>(chain.begin(), chain.end())};
    });
}

Result<DominanceChainEnds> dominance_chain_ends_of(const RankLists& orders,
                                                   std::optional<std::uint64_t> pairwise_rows) {
    return allocating([&]() -> Result<DominanceChainEnds> {
        auto checked = checked_orders(orders);
        if (!checked) return fail(std::move(checked.error()));
        auto cutoffs = cutoffs_of(pairwise_rows);
        if (!cutoffs) return fail(std::move(cutoffs.error()));
        DominanceScratch scratch;
        std::vector<std::uint32_t> chain;
        // Must hold n entries before the call, because the kernel receives only a bare pointer to
        // it.
        std::vector<std::uint32_t> ends(checked->n);
        const std::uint32_t length =
            dominance_chain_ends(checked->dims, checked->n, scratch, ends.data(), &chain, *cutoffs);
        // The inner braces fill found with the length and the chain; the second vector is the
        // per-row ends.
        return DominanceChainEnds{{length, std::vector<std::uint64_t>(chain.begin(), chain.end())},
                                  std::vector<std::uint64_t>(ends.begin(), ends.end())};
    });
}

Result<bool> dominated_pairs_rise_of(const RankLists& orders, const std::vector<std::uint64_t>& test,
                                     std::optional<std::uint64_t> pairwise_rows) {
    return allocating([&]() -> Result<bool> {
        auto checked = checked_orders(orders);
        if (!checked) return fail(std::move(checked.error()));
        // Checked against the n of the orders, so test covers the same rows. Orders are checked
        // first, then test, then the cutoff, and the first failure is the one reported.
        auto test_ranks = permutation_of(test, checked->n, "test");
        if (!test_ranks) return fail(std::move(test_ranks.error()));
        auto cutoffs = cutoffs_of(pairwise_rows);
        if (!cutoffs) return fail(std::move(cutoffs.error()));
        DominanceScratch scratch;
        return dominated_pairs_rise(checked->dims, checked->n, test_ranks->data(), scratch, *cutoffs);
    });
}

Result<std::vector<std::optional<std::uint64_t>>> max_over_dominated_of(const RankLists& orders,
                                                                        const std::vector<std::uint64_t>& values,
                                                                        const std::vector<bool>& sources,
                                                                        std::optional<std::uint64_t> pairwise_rows) {
    using Maxima = std::vector<std::optional<std::uint64_t>>;
    return allocating([&]() -> Result<Maxima> {
        auto checked = checked_orders(orders);
        if (!checked) return fail(std::move(checked.error()));
        const std::uint32_t n = checked->n;
        // Both lengths are tested before the loop below indexes them by row.
        if (values.size() != n || sources.size() != n) {
            return fail(ErrorKind::ValueError, "values and sources must hold one entry per row (" + std::to_string(n) +
                                                   "), not " + std::to_string(values.size()) + " and " +
                                                   std::to_string(sources.size()));
        }
        std::vector<std::uint32_t> value_words(n);
        // std::vector<bool> has no plain array to point at, so the flags are copied to bytes for
        // the kernel.
        std::vector<std::uint8_t> source_bytes(n);
        for (std::uint32_t row = 0; row < n; ++row) {
            // The kernel answers UINT32_MAX for "none", so a value must stay below it.
            if (values[row] >= kMostRows) {
                return fail(ErrorKind::ValueError, "value " + std::to_string(values[row]) + " at row " +
                                                       std::to_string(row) + " is not below 2**32 - 1");
            }
            value_words[row] = static_cast<std::uint32_t>(values[row]);
            source_bytes[row] = sources[row] ? 1 : 0;
        }
        auto cutoffs = cutoffs_of(pairwise_rows);
        if (!cutoffs) return fail(std::move(cutoffs.error()));
        DominanceScratch scratch;
        std::vector<std::uint32_t> out(n);
        max_over_dominated(checked->dims, n, value_words.data(), source_bytes.data(), out.data(), scratch, *cutoffs);
        Maxima maxima(n);
        for (std::uint32_t row = 0; row < n; ++row) {
            // Entries left alone stay empty, which keeps "none" apart from a true maximum of 0:
            // out {0, 4294967295} becomes {0, nothing}.
            if (out[row] != UINT32_MAX) maxima[row] = out[row];
        }
        return maxima;
    });
}

Result<std::vector<IntersectionStep>> intersect_relations_of(const std::vector<PairRows>& relations) {
    return allocating([&]() -> Result<std::vector<IntersectionStep>> {
        // Needed here because packed_relations accepts an empty list.
        if (relations.empty()) return fail(ErrorKind::ValueError, "relations must hold at least one relation");
        auto packed = packed_relations(relations);
        if (!packed) return fail(std::move(packed.error()));
        SupportRelation buffers[2];
        for (SupportRelation& buffer : buffers) {
            if (auto status = allocate_support_relation(buffer, packed->n); !status) return fail(std::move(status.error()));
        }
        std::vector<IntersectionStep> steps;
        for (std::size_t i = 0; i < packed->bits.size(); ++i) {
            SupportRelation& out = buffers[i % 2];
            // The buffers alternate: step 0 writes buffer 0 with no parent, step 1 writes buffer 1
            // from buffer 0, and step 2 overwrites buffer 0 from buffer 1. Parent and output are
            // therefore never the same buffer.
            const SupportRelation* parent = i == 0 ? nullptr : &buffers[(i + 1) % 2];
            const bool holds = intersect_relations(parent, packed->bits[i].data(), out);
            // The pairs are copied out at once, since the buffer is written again two steps later.
            // A false holds does not end the loop, so the result has one step per relation.
            steps.push_back(IntersectionStep{pairs_of(out), out.rows_with_bits, holds});
        }
        return steps;
    });
}

Result<std::vector<std::uint64_t>> longest_chains_transitive_of(const std::vector<PairRows>& relations,
                                                                const RankLists& orders, bool backwards,
                                                                std::uint64_t needed) {
    return allocating([&]() -> Result<std::vector<std::uint64_t>> {
        auto packed = packed_relations(relations);
        if (!packed) return fail(std::move(packed.error()));
        // Must come before the loops, which use one index for both orders and packed->bits.
        if (orders.size() != relations.size()) {
            return fail(ErrorKind::ValueError, "orders must hold one order per relation (" +
                                                   std::to_string(relations.size()) + "), not " +
                                                   std::to_string(orders.size()));
        }
        const std::uint64_t n = packed->n;
        std::vector<std::vector<std::uint32_t>> rows_in_order;
        for (std::size_t i = 0; i < orders.size(); ++i) {
            auto order = permutation_of(orders[i], n, "order " + std::to_string(i));
            if (!order) return fail(std::move(order.error()));
            // A copy, reversed only for the check; the kernel gets the order as given together
            // with the backwards flag. With order {0, 1, 2} and backwards set, the rows are read
            // 2, 1, 0, so the pair (0, 1) passes because row 1 comes before row 0.
            std::vector<std::uint32_t> reading = *order;
            if (backwards) std::reverse(reading.begin(), reading.end());
            // Every relation is checked before the first kernel call, so a bad one late in the
            // list yields an error and no partial lengths.
            if (auto status = check_transitive_in_order(packed->bits[i], n, packed->words, reading, std::to_string(i));
                !status) {
                return fail(std::move(status.error()));
            }
            rows_in_order.push_back(std::move(*order));
        }
        SupportRelation support;
        if (auto status = allocate_support_relation(support, n); !status) return fail(std::move(status.error()));
        ChainScratch scratch;
        if (auto status = allocate_chain_scratch(scratch, n); !status) return fail(std::move(status.error()));
        std::vector<std::uint64_t> lengths;
        for (std::size_t i = 0; i < relations.size(); ++i) {
            // With no parent this loads relation i alone into support, replacing the previous one.
            // The returned flag is dropped because a length is reported for every relation, even
            // one without pairs.
            intersect_relations(nullptr, packed->bits[i].data(), support);
            lengths.push_back(longest_chain_transitive(support, rows_in_order[i].data(), backwards, scratch, needed));
        }
        return lengths;
    });
}

// Takes no orders and does not test transitivity: the relations are checked only for their shape.
// An empty list gives an empty result.
Result<std::vector<std::uint64_t>> longest_paths_or_zero_of(const std::vector<PairRows>& relations) {
    return allocating([&]() -> Result<std::vector<std::uint64_t>> {
        auto packed = packed_relations(relations);
        if (!packed) return fail(std::move(packed.error()));
        SupportRelation support;
        if (auto status = allocate_support_relation(support, packed->n); !status) return fail(std::move(status.error()));
        // One scratch serves all the relations, which works because packed_relations has made sure
        // they share the same n.
        ChainScratch scratch;
        if (auto status = allocate_chain_scratch(scratch, packed->n); !status) return fail(std::move(status.error()));
        std::vector<std::uint64_t> lengths;
        for (const auto& bits : packed->bits) {
            // support has to be refilled before each call below, since the kernel reads the
            // relation from there and not from the packed bits.
            intersect_relations(nullptr, bits.data(), support);
            lengths.push_back(longest_path_or_zero(support, scratch));
        }
        return lengths;
    });
}

}  // namespace vgn
