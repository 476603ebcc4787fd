#include "core/index/pair_bounds.hpp"

#include <cmath>
#include <span>
#include <new>

#include "core/kernels/dominance.hpp"
#include "core/kernels/strict_dominance.hpp"
#include "core/runtime/pool.hpp"

namespace vgn {
namespace {

// Pair supports cost 2·A²·D·log D steps; past this they are skipped (a search that
// large is rare, and the bound is only a shortcut).
constexpr double kMaxSteps = 4e9;

}  // namespace

Result<PairBounds> measure_pair_bounds(const ItemIndex& index) {
    PairBounds bounds;
    const std::uint64_t rows = index.num_rows;
    const std::uint64_t attributes = index.num_attributes;
    const std::uint64_t codes = 2 * attributes;
    // On ranks alone a two-item candidate costs what its bound costs: bounds pay off
    // only where candidates are measured on relations.
    if (rows < 2 || attributes < 2 || index.relations.empty()) return bounds;
    // Within groups the bounds need the group-major ranks, which an index of relations
    // alone does not hold: they are skipped there.
    if (index.grouped() && !index.is_ranked()) return bounds;
    const double steps = 2.0 * static_cast<double>(attributes * attributes) * static_cast<double>(rows) *
                         std::log2(static_cast<double>(rows));
    if (steps > kMaxSteps) return bounds;
    try {
        // Ranks of the increase orders (the decrease order of an attribute reverses both
        // coordinates of a pair's dominance, so two ranks per attribute pair suffice).
        std::vector<std::uint32_t> own_ranks;
        const std::uint32_t* ranks = nullptr;
        if (index.is_ranked()) {
            ranks = index.ranks.data();
        } else {
            own_ranks.assign(codes * rows, 0);
            for (std::uint64_t a = 0; a < attributes; ++a) {
                if (index.attribute_has_nan[a] != 0) continue;
                const std::uint32_t* order = index.order_of_attribute(a);
                std::uint32_t* increase = own_ranks.data() + 2 * a * rows;
                std::uint32_t* decrease = increase + rows;
                for (std::uint64_t k = 0; k < rows; ++k) {
                    increase[order[k]] = static_cast<std::uint32_t>(k);
                    decrease[order[k]] = static_cast<std::uint32_t>(rows - 1 - k);
                }
            }
            ranks = own_ranks.data();
        }
        bounds.num_codes = codes;
        bounds.supports.assign(codes * codes, 0);
        const auto n = static_cast<std::uint32_t>(rows);
        Status status = pool::parallel_for(attributes, [&](std::uint64_t a) -> Status {
            if (index.attribute_has_nan[a] != 0 && !index.strict) return {};
            DominanceScratch scratch;
            StrictDominance strict;
            std::vector<std::uint32_t> valued;
            for (std::uint64_t b = a + 1; b < attributes; ++b) {
                if (index.attribute_has_nan[b] != 0 && !index.strict) continue;
                for (std::uint64_t direction = 0; direction < 2; ++direction) {
                    // With groups, a third order cuts the pairs across groups (ItemIndex::groups).
                    const std::uint32_t* dims[3] = {ranks + 2 * a * rows, ranks + (2 * b + direction) * rows,
                                                    index.grouped() ? index.reversed_rank(2 * a) : nullptr};
                    const std::span<const std::uint32_t* const> orders(dims, index.grouped() ? 3 : 2);
                    std::uint32_t support = 0;
                    if (!index.strict) {
                        support = longest_dominance_chain(orders, n, scratch, nullptr);
                    } else if (index.attribute_has_nan[a] == 0 && index.attribute_has_nan[b] == 0) {
                        strict.prepare(orders, nullptr, n, n);
                        support = strict.longest_chain(nullptr);
                    } else {
                        // Only the rows valued in both columns take part in their pairs.
                        valued.clear();
                        for (std::uint32_t r = 0; r < n; ++r) {
                            const bool both = dims[0][r] != ItemIndex::kNoRank && dims[1][r] != ItemIndex::kNoRank;
                            if (both) valued.push_back(r);
                        }
                        strict.prepare(orders, valued.data(), static_cast<std::uint32_t>(valued.size()), n);
                        support = strict.longest_chain(nullptr);
                    }
                    // {a+, b±} and {a-, b∓} hold on reversed pairs: the same chains.
                    const std::uint64_t x = 2 * a;
                    const std::uint64_t y = 2 * b + direction;
                    for (auto [p, q] : {std::pair{x, y}, std::pair{x ^ 1U, y ^ 1U}}) {
                        bounds.supports[p * codes + q] = support;
                        bounds.supports[q * codes + p] = support;
                    }
                }
            }
            return {};
        });
        if (!status) return fail(std::move(status.error()));
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
    return bounds;
}

}  // namespace vgn
