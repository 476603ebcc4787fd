// The path-length functions over a BoolMatrix, sequential and on the worker pool.
#include <optional>

#include "binding/framework/calls.hpp"
#include "binding/framework/convert.hpp"
#include "binding/framework/interrupt.hpp"
#include "binding/module.hpp"
#include "core/matrix/paths.hpp"

namespace vgn::py {

namespace {

// Offers four path computations on a matrix to Python, all through one template that installs the
// interrupt watch, runs the core function with signal polling and converts its result. The table
// below pairs each doc string with a function and its argument converters, and module setup reads
// that table as a span.
constexpr char kComputePathLengthsDoc[] =
    "compute_path_lengths(matrix)\n--\n\nCompute path lengths for each node in the matrix\n\n"
    "Uses memoized DFS to find the longest path from each transaction node.";
constexpr char kComputePathLengthsParallelDoc[] =
    "compute_path_lengths_parallel(matrix, num_threads=None)\n--\n\n"
    "Compute path lengths in parallel (for large matrices)\n\n"
    "Uses Workpool for parallel computation when beneficial (size > threshold).";
constexpr char kComputeGradualSupportDoc[] =
    "compute_gradual_support(matrix)\n--\n\nCompute gradual support (longest path length)";
constexpr char kComputeGradualSupportParallelDoc[] =
    "compute_gradual_support_parallel(matrix, num_threads=None)\n--\n\nCompute gradual support with parallel processing";

using Matrix = Shared<BoolMatrix>;

using Threads = std::optional<std::uint64_t>;

// Each function walks a matrix of any size: Ctrl-C is polled as during mine().
template <auto compute, class... Options>
Result<Ref> polled(const BoolMatrix& matrix, Options... options) {
    // Has to live until compute returns: on PyPy the handler that records Ctrl-C is in place only
    // during a watch's lifetime.
    InterruptWatch watch;
    // The poll goes last, after a thread count if there is one; the sequential functions have an
    // empty pack here.
    return to_python(compute(matrix, options..., kCheckSignals));
}

// Converters follow the order of the function's parameters: Matrix gives the matrix, Index the
// optional thread count.
PyMethodDef functions[] = {
    function_entry<kComputePathLengthsDoc, polled<compute_path_lengths>, Matrix>(),
    function_entry<kComputePathLengthsParallelDoc, polled<compute_path_lengths_parallel, Threads>, Matrix, Index>(),
    function_entry<kComputeGradualSupportDoc, polled<compute_gradual_support>, Matrix>(),
    function_entry<kComputeGradualSupportParallelDoc, polled<compute_gradual_support_parallel, Threads>, Matrix, Index>(),
};

}  // namespace

std::span<PyMethodDef> path_functions() { return functions; }

}  // namespace vgn::py
