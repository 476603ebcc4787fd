// Progress of a running mine() reported to a Python callable.
#pragma once

#include <chrono>

#include "binding/framework/ref.hpp"
#include "core/runtime/progress.hpp"
#include "core/types/error.hpp"

namespace vgn::py {

// Calls `callback(candidates, patterns)` from the interrupt-poll hook, on the calling
// thread, once at least kInterval has passed since the start or the last call. An
// exception from the callback is the hook's error, which stops the search.
class ProgressReport {
public:
    static constexpr std::chrono::milliseconds kInterval{100};

    explicit ProgressReport(Ref callback);
    SearchProgress& counters() { return counters_; }
    Status poll();

private:
    Ref callback_;
    SearchProgress counters_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace vgn::py
