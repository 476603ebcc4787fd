// Longest chains and closure tests in the dominance order of k total orders of the same rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vgn {

// The orders are given as rank arrays: dims[d][row] is the rank of `row` in order d, and
// each dims[d] is a permutation of 0..n-1. Row x is dominated by row y (x < y) when
// dims[d][x] < dims[d][y] for every d. Every function below needs k = dims.size() >= 1;
// n may be 0. Equal pointers in `dims` are read once.
//
// Time, one thread: O(n) for k = 1, O(n log n) for k = 2, O(n log^(k-1) n) for k >= 3.
// Memory: the scratch only, linear in n (dominance_scratch_bytes): about 4n bytes for one
// order, 16n for two, 52n for three and (17k + 25)n for more.

// Buffers reused from call to call (one per thread; not shared between concurrent calls).
// They grow to the largest request seen and are never shrunk; their contents mean nothing
// between calls. Growing throws std::bad_alloc, which leaves the scratch usable.
struct DominanceScratch {
    std::unique_ptr<std::uint32_t[]> words;
    std::size_t word_count = 0;
    std::unique_ptr<std::uint64_t[]> entries;
    std::size_t entry_count = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t byte_count = 0;
};

// With three or more orders the rows are split in halves by the first order, recursively,
// and the pairs across two halves form cross problems split the same way on the other
// orders. Ranges of at most these many rows are finished by comparing every pair instead:
// below them the quadratic loop over contiguous coordinates beats another level of
// recursion (cross problems stop sooner, as their leaves also sort the lists they rebuild).
// Any values >= 1 give the same results; the module's private kernel entry points take
// smaller ones, so that tables of a few dozen rows reach every level of the recursion.
// Up to kBitChainRows rows under three orders or more, dominance_chain_ends finds the
// chains by bit sets (bit_chain_rows; 0 leaves every size to the divide and conquer).
constexpr std::uint32_t kBitChainRows = 2048;

struct DominanceCutoffs {
    std::uint32_t pairwise_rows = 48;
    std::uint32_t pairwise_cross_rows = 16;
    std::uint32_t bit_chain_rows = kBitChainRows;
};

// Bytes of scratch that any of the functions below may hold for n rows and k orders (or
// fewer), so that a caller can refuse a table before trying. The chain vector the caller
// passes is not counted (it ends with at most n entries).
std::uint64_t dominance_scratch_bytes(std::uint64_t n, std::size_t k);

// The number of rows m of the longest chain x1 < x2 < ... < xm (1 <= m <= n for n >= 1,
// 0 for n = 0). When `chain` is not null it receives the rows of one longest chain in
// chain order.
//
// With needed > 0 the work may stop as soon as the chain is proven shorter than `needed`:
// a result >= needed is still exact, a result below it is an upper bound of the true
// length, and in that case `chain` may be left empty. Throws std::bad_alloc when the
// scratch cannot grow.
std::uint32_t longest_dominance_chain(std::span<const std::uint32_t* const> dims, std::uint32_t n,
                                      DominanceScratch& scratch, std::vector<std::uint32_t>* chain,
                                      std::uint32_t needed = 0, DominanceCutoffs cutoffs = {});

// As longest_dominance_chain with needed = 0, and besides: ends[row] := the number of rows
// of the longest chain that ends at `row`, for each of the n rows. Up to
// cutoffs.bit_chain_rows rows under three orders or more, the chains are found by bit sets
// in O(k n^2 / 64) words, which beats the divide and conquer there (its scratch is
// bit_chain_bytes beyond dominance_scratch_bytes); the chain is the one
// longest_dominance_chain gives.
std::uint64_t bit_chain_bytes(std::uint64_t n, std::size_t k);
std::uint32_t dominance_chain_ends(std::span<const std::uint32_t* const> dims, std::uint32_t n,
                                   DominanceScratch& scratch, std::uint32_t* ends,
                                   std::vector<std::uint32_t>* chain = nullptr, DominanceCutoffs cutoffs = {});

// Whether every dominated pair x < y also has test[x] < test[y]; `test` is a permutation of
// 0..n-1. Stops at the first pair that falls. Throws std::bad_alloc when the scratch
// cannot grow.
bool dominated_pairs_rise(std::span<const std::uint32_t* const> dims, std::uint32_t n,
                          const std::uint32_t* test, DominanceScratch& scratch, DominanceCutoffs cutoffs = {});

// For every row y: out[y] = the largest value[x] over the rows x < y with source[x] != 0,
// or UINT32_MAX when there is none (so a value must stay below UINT32_MAX to be told
// apart). `out` must not overlap `value`. Throws std::bad_alloc when the scratch cannot grow.
void max_over_dominated(std::span<const std::uint32_t* const> dims, std::uint32_t n,
                        const std::uint32_t* value, const std::uint8_t* source, std::uint32_t* out,
                        DominanceScratch& scratch, DominanceCutoffs cutoffs = {});

// Whether consecutive rows of `chain` rise in `test`: a necessary condition for
// dominated_pairs_rise when `chain` is a chain, in O(chain length).
bool chain_steps_rise(const std::vector<std::uint32_t>& chain, const std::uint32_t* test);

}  // namespace vgn
