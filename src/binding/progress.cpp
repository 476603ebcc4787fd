// Rate-limited calls of the progress callback with the search's counters.
#include "binding/progress.hpp"

#include <algorithm>

#include "binding/framework/errors.hpp"

namespace vgn::py {

ProgressReport::ProgressReport(Ref callback)
    : callback_(std::move(callback)), last_(std::chrono::steady_clock::now()) {}

Status ProgressReport::poll() {
    // An empty Ref means there is no callback, so the poll succeeds at once without reading the
    // clock.
    if (!callback_) return {};
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < wait_) return {};
    const auto candidates = static_cast<unsigned long long>(counters_.candidates.load(std::memory_order_relaxed));
    const auto patterns = static_cast<unsigned long long>(counters_.patterns.load(std::memory_order_relaxed));
    Ref result = Ref::steal(PyObject_CallFunction(callback_.get(), "KK", candidates, patterns));
    last_ = std::chrono::steady_clock::now();
    // The wait runs from the callback's end: a call of 50 ms gives 9 * 50 = 450 ms, while one of 5
    // ms gives 45 ms, which the maximum raises to 100 ms.
    wait_ = std::max<std::chrono::steady_clock::duration>(kInterval, kSlowdown * (last_ - now));
    if (!result) return fail(python_error());
    return {};
}

}  // namespace vgn::py
