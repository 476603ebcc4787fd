// Progress of a running mine() reported to a Python callable.
#pragma once

#include <chrono>

#include "binding/framework/ref.hpp"
#include "core/runtime/progress.hpp"
#include "core/types/error.hpp"

namespace vgn::py {

// Calls `callback(candidates, patterns)` from the interrupt-poll hook, on the calling
// thread, once at least kInterval has passed since the start or the end of the last call,
// and at least kSlowdown times as long as that call took: the calling thread searches too,
// so a slow callback (a notebook widget's redraw) takes at most about a tenth of its time
// instead of all of it. An exception from the callback is the hook's error, which stops
// the search.
class ProgressReport {
public:
    static constexpr std::chrono::milliseconds kInterval{100};
    static constexpr int kSlowdown = 9;

    explicit ProgressReport(Ref callback);
    SearchProgress& counters() { return counters_; }
    Status poll();

private:
    Ref callback_;
    SearchProgress counters_;
    std::chrono::steady_clock::time_point last_;
    std::chrono::steady_clock::duration wait_ = kInterval;
};

}  // namespace vgn::py
