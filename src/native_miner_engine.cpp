/*
 * Searches depth first for closed frequent patterns. Each round of the loop takes the top frame,
 * advances its item counter and puts one extension through the support oracle; a candidate that
 * survives is closed, checked against the smaller-item rule and the patterns seen so far, then
 * recorded and pushed as a new frame. The caller's seen_patterns and results are shared by the
 * whole search, and keep what was added when an error ends it early.
 */
#include "native_miner_engine.hpp"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "native_closure.hpp"
#include "native_output.hpp"

namespace vgn {

std::size_t PatternHash::operator()(const Pattern& pattern) const noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a over the codes
    for (std::uint64_t code : pattern) {
        // Whole codes are mixed in, and their order changes the hash, so equal patterns must list
        // their codes in the same order to meet in a PatternSet.
        hash ^= code;
        hash *= 0x100000001b3ULL;
    }
    return static_cast<std::size_t>(hash);
}

std::string pattern_text(const Pattern& pattern) {
    std::string text = "[";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(pattern[i]);
    }
    text += "]";
    return text;
}

namespace {

// One level of the recursion: its two arguments taken over, its depth and the next item.
struct Frame {
    Pattern pattern;
    SupportSet support_set;
    // Sets the indentation of trace lines; it does not limit the search.
    std::uint64_t depth = 0;
    std::uint64_t next_item = 0;
};

void trace(std::uint64_t depth, const std::string& text) {
    std::string line(2 * depth, ' ');
    line += text;
    write_progress_line(line);
}

}  // namespace

Status mine_recursive(Pattern current_pattern, SupportSet current_support_set,
                      const MiningContext& context, PatternSet& seen_patterns,
                      std::vector<GradualPatternResult>& results, std::uint64_t depth) {
    try {
        const std::uint64_t num_codes = 2 * context.num_attributes;
        if (num_codes == 0) return {};
        std::vector<Frame> stack;
        stack.push_back(Frame{std::move(current_pattern), std::move(current_support_set), depth, 0});
        while (!stack.empty()) {
            // The reference holds only until the stack changes: pop_back destroys the frame and
            // push_back may move it, so each of them ends the round.
            Frame& frame = stack.back();
            if (frame.next_item >= num_codes) {
                stack.pop_back();  // the level ends: its pattern and support set are released
                continue;
            }
            // Advanced before the tests, so that each continue below moves on to the next code and
            // the frame resumes correctly after a child level.
            const std::uint64_t item = frame.next_item++;

            // 1. Already in the pattern.
            if (std::find(frame.pattern.begin(), frame.pattern.end(), item) != frame.pattern.end()) {
                continue;
            }
            if (context.check_interrupt) {
                Status interrupted = context.check_interrupt();
                if (!interrupted) return interrupted;
            }

            // 2. Oracle.
            auto answer = support_oracle(frame.pattern, item, frame.support_set, context);
            if (!answer) return fail(std::move(answer.error()));
            if (!answer->has_value()) continue;
            const std::uint64_t support = (*answer)->support;
            SupportSet support_set = std::move((*answer)->support_set);

            // 3. Candidate P.
            Pattern candidate = frame.pattern;
            candidate.push_back(item);
            std::sort(candidate.begin(), candidate.end());

            // 4. Testing line.
            if (context.verbose) {
                trace(frame.depth, "Testing " + pattern_text(frame.pattern) + " + " +
                                       std::to_string(item) + ": support=" + std::to_string(support) +
                                       " (threshold=" + std::to_string(context.threshold) + ")");
            }

            // 5. Closure; 6. added items.
            auto closed_result = close_pattern(candidate, support_set, context);
            if (!closed_result) return fail(std::move(closed_result.error()));
            Pattern closed = std::move(*closed_result);
            Pattern added;
            for (std::uint64_t code : closed) {
                if (std::find(candidate.begin(), candidate.end(), code) == candidate.end()) {
                    added.push_back(code);
                }
            }

            // 7. Smaller item.
            if (std::any_of(added.begin(), added.end(), [&](std::uint64_t code) { return code < item; })) {
                // With an empty pattern, item 2 and closure {0, 2}, the added code 0 is below 2,
                // so the candidate is dropped here and does not enter seen_patterns.
                if (context.verbose) {
                    trace(frame.depth, "Skipping " + pattern_text(closed) + " (should be found from smaller item)");
                }
                continue;
            }

            // 8. Duplicate.
            if (seen_patterns.contains(closed)) {
                // Only a newly recorded pattern gets a frame, so its subtree is not searched
                // again.
                if (context.verbose) trace(frame.depth, "Skipping " + pattern_text(closed) + " (duplicate)");
                continue;
            }

            // 9. Record.
            seen_patterns.insert(closed);
            GradualPatternResult result = pattern_result_from_codes(closed, support);
            if (context.verbose) trace(frame.depth, "Found: " + result_text(result));
            results.push_back(std::move(result));

            // 10. Descend: the child level takes over Q and S; this frame resumes after it.
            const std::uint64_t child_depth = frame.depth + 1;
            // The child starts again at code 0, not after item, so the two checks above are what
            // keep repeated patterns out of the results.
            stack.push_back(Frame{std::move(closed), std::move(support_set), child_depth, 0});
        }
        return {};
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

}  // namespace vgn
