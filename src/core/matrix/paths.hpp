// Longest-path lengths and gradual support spread over the worker pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/matrix/matrix.hpp"
#include "core/types/error.hpp"

namespace vgn {

// Below this size the sequential compute_path_lengths is used.
inline constexpr std::uint64_t kParallelThreshold = 50;

// Same values (and the same cycle error, ValueError kCycleMessage) as compute_path_lengths.
// A given num_threads is first passed to pool::configure, whose answer is ignored. `poll`
// (may be empty) runs on the calling thread about every 50 ms; its error stops every walk
// and is returned.
Result<std::vector<std::uint64_t>> compute_path_lengths_parallel(
    const BoolMatrix& matrix, std::optional<std::uint64_t> num_threads, const std::function<Status()>& poll = {});

// Largest length, 0 for an empty matrix.
Result<std::uint64_t> compute_gradual_support_parallel(
    const BoolMatrix& matrix, std::optional<std::uint64_t> num_threads, const std::function<Status()>& poll = {});

}  // namespace vgn
