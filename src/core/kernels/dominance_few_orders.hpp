// Dominance under one or two orders: the chain, the closure test and the dominated maxima
// by one sweep each.
//
// Contract: as the functions of the same meaning in dominance.hpp, for the distinct orders
// `rank` (one) or `first` and `second` (two), each a permutation of 0..n-1 (the caller has
// checked it). `ends`, when not null, receives the level of each row as in
// dominance_chain_ends; `out` does not overlap `value`. Throws std::bad_alloc when the
// scratch cannot grow.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kernels/dominance.hpp"

namespace vgn::dominance_detail {

std::uint32_t chain_of_one_order(const std::uint32_t* rank, std::uint32_t n, std::vector<std::uint32_t>* chain,
                                 std::uint32_t* ends);
void max_over_one_order(const std::uint32_t* rank, std::uint32_t n, const std::uint32_t* value,
                        const std::uint8_t* source, std::uint32_t* out, DominanceScratch& scratch);

std::uint32_t chain_of_two_orders(const std::uint32_t* first, const std::uint32_t* second, std::uint32_t n,
                                  DominanceScratch& scratch, std::vector<std::uint32_t>* chain, std::uint32_t* ends);
bool two_orders_rise(const std::uint32_t* first, const std::uint32_t* second, std::uint32_t n, const std::uint32_t* test,
                     DominanceScratch& scratch);
void max_over_two_orders(const std::uint32_t* first, const std::uint32_t* second, std::uint32_t n,
                         const std::uint32_t* value, const std::uint8_t* source, std::uint32_t* out,
                         DominanceScratch& scratch);

}  // namespace vgn::dominance_detail
