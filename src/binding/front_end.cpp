// The private module functions the Python front end asks the core: the threshold a
// minimum support gives, the size of the worker pool and the threads its loops ran on.
#include <optional>

#include "binding/framework/calls.hpp"
#include "binding/framework/convert.hpp"
#include "binding/module.hpp"
#include "core/runtime/pool.hpp"
#include "core/table/miner.hpp"

namespace vgn::py {

namespace {

constexpr char kThresholdDoc[] =
    "_threshold(min_support, num_rows)\n--\n\nThe threshold a miner of this min_support computes when it loads "
    "num_rows rows.";
constexpr char kSizePoolDoc[] =
    "_size_pool(num_threads)\n--\n\nSize the worker pool with num_threads (0: every CPU this process may run on) "
    "unless it is sized already.\nReturns (threads, sized): the pool's thread count and whether this call sized it.";

constexpr char kLoopThreadsDoc[] =
    "_loop_threads()\n--\n\nThe most distinct threads that ran the work of one parallel loop started on the "
    "calling thread since the last call (0: none ran), the calling thread included; resets the count.";

constexpr char kCpuCountDoc[] =
    "_cpu_count()\n--\n\nThe CPUs this process may run on (its affinity mask): the pool size that 0 asks for.";

Result<Ref> cpu_count() { return to_python(pool::default_size()); }

Result<Ref> loop_threads() { return to_python(pool::take_loop_threads()); }

Result<Ref> threshold(double min_support, std::uint64_t num_rows) {
    return to_python(threshold_for(min_support, num_rows));
}

Result<Ref> size_pool(std::uint64_t num_threads) {
    // Refused here, so that `sized` only ever says that someone else sized the pool first.
    if (num_threads > pool::kMaxThreads) {
        return fail(ErrorKind::ValueError, "num_threads must be at most " + std::to_string(pool::kMaxThreads));
    }
    const bool sized = pool::configure(num_threads).has_value();
    return to_tuple(pool::thread_count(), sized);
}

PyMethodDef functions[] = {
    function_entry<kThresholdDoc, threshold, Float, Index>(),
    function_entry<kSizePoolDoc, size_pool, Index>(),
    function_entry<kCpuCountDoc, cpu_count>(),
    function_entry<kLoopThreadsDoc, loop_threads>(),
};

}  // namespace

std::span<PyMethodDef> front_end_functions() { return functions; }

}  // namespace vgn::py
