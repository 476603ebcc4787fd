// Listing the top of the search tree into tasks, and merging what the tasks found.
#include "core/search/split_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/engines/engines.hpp"
#include "core/runtime/pool.hpp"
#include "core/search/search_loop.hpp"
#include "core/types/assert.hpp"

namespace vgn {
namespace {

// A subtree grows about this much with every later sibling a branch may combine with
// (fitted on generated tables). The estimates are rough (off by 30 times for some nodes),
// so the tree is split far enough that even a badly estimated subtree stays a small share;
// they never change a result.
constexpr double kGrowthPerSibling = 1.43;
// Beyond this many siblings the weights would overflow a double; all are huge anyway.
constexpr std::uint64_t kMostSiblingsWeighed = 600;

constexpr std::uint64_t kDropped = std::numeric_limits<std::uint64_t>::max();

// Tasks per listing thread a round aims at: enough that the threads that finish early
// find work while the costliest candidates run.
constexpr std::uint64_t kListingTasksPerThread = 16;

}  // namespace

SplitPlan::SplitPlan(const MiningContext& context, SplitSettings settings)
    : context_(context), settings_(settings), ascending_(supports_shrink(context.item_index)) {
    settings_.workers = std::max<std::uint64_t>(settings_.workers, 1);
    settings_.max_rounds = std::max<std::uint64_t>(settings_.max_rounds, 1);
    places_.push_back(Place{Node{}, 0, {}});
    frontier_.push_back(0);
    if (context.num_attributes == 0) {
        frontier_.clear();
        finished_ = true;
        finish_order();
    }
}

Status SplitPlan::list_frontier(const std::function<Status()>& poll) {
    if (finished_ || listed_) return {};
    const std::uint64_t num_codes = 2 * context_.num_attributes;
    auto pool_threads = pool::thread_count();
    if (!pool_threads) return fail(std::move(pool_threads.error()));
    const std::uint64_t* threads = &*pool_threads;
    const std::uint64_t limited = std::min(*pool_threads, settings_.listing_threads);
    if (settings_.listing_threads != 0) threads = &limited;
    // A round ends with its slowest task, and one candidate may cost as much as thousands of
    // others: while the frontier is narrow each node's items are shared among several
    // tasks (down to one item per task), so that some kListingTasksPerThread tasks keep
    // every thread busy to the end of the round. A wide frontier keeps a task per node,
    // which loads the node once for all its candidates.
    const std::uint64_t tasks_per_node =
        std::clamp<std::uint64_t>(kListingTasksPerThread * *threads / frontier_.size(), 1, num_codes);
    std::vector<std::vector<Node>> listed(frontier_.size() * tasks_per_node);
    Status status = with_workspace(context_.engine, [&]<class Workspace>(std::type_identity<Workspace>) {
        SlotStates<Workspace> states(context_, *threads);
        return pool::parallel_for_polled(
            listed.size(),
            [&](std::uint64_t i, std::uint64_t slot, pool::LoopControl& control) -> Status {
                auto state = states.at(slot);
                if (!state) return fail(std::move(state.error()));
                const std::uint64_t id = frontier_[i / tasks_per_node];
                const Place& place = places_[id];
                // The node's items worth trying, cut into tasks_per_node even pieces.
                const std::uint64_t first =
                    std::min(ascending_ && id != 0 ? ascending_start(place.node.generators) : 0, num_codes);
                const std::uint64_t span = num_codes - first;
                const std::uint64_t piece = i % tasks_per_node;
                const std::uint64_t start = first + span * piece / tasks_per_node;
                const std::uint64_t end_item = first + span * (piece + 1) / tasks_per_node;
                if (start >= end_item) return {};
                ListPolicy policy{&control, listed[i]};
                return search(**state, context_, id == 0 ? nullptr : &place.node, place.depth, policy,
                              start, end_item);
            },
            poll, *threads);
    });
    if (!status) return status;
    for (std::uint64_t f = 0; f < frontier_.size(); ++f) {
        const std::uint64_t id = frontier_[f];
        const std::uint64_t depth = places_[id].depth + 1;
        for (std::uint64_t t = 0; t < tasks_per_node; ++t) {
            for (Node& child : listed[f * tasks_per_node + t]) {
                places_[id].children.push_back(places_.size());
                places_.push_back(Place{std::move(child), depth, {}});
            }
        }
    }
    listed_ = true;
    return {};
}

// A node's estimate is the sum of its children's: a child may grow with each later
// sibling where paths ascend, with every sibling otherwise.
double SplitPlan::child_weight(std::uint64_t k, std::uint64_t i) const {
    const std::uint64_t siblings = std::min(ascending_ ? k - 1 - i : k - 1, kMostSiblingsWeighed);
    return std::pow(kGrowthPerSibling, static_cast<double>(siblings));
}

std::vector<double> SplitPlan::listed_estimates(double& total) const {
    std::vector<double> estimates(listed_ ? frontier_.size() : 0, 0);
    total = settled_weight_;
    for (std::uint64_t f = 0; f < estimates.size(); ++f) {
        const std::uint64_t k = places_[frontier_[f]].children.size();
        for (std::uint64_t i = 0; i < k; ++i) estimates[f] += child_weight(k, i);
        total += estimates[f];
    }
    return estimates;
}

std::vector<SplitTask> SplitPlan::settle(const std::vector<std::uint8_t>* further_given) {
    std::vector<SplitTask> tasks;
    if (finished_ || !listed_) return tasks;
    double total = 0;
    const std::vector<double> estimates = listed_estimates(total);
    listed_ = false;
    std::uint64_t listed = 0;
    for (std::uint64_t id : frontier_) listed += places_[id].children.size();
    const bool last_round = round_ + 1 >= settings_.max_rounds ||
                            (settings_.enough_branches != 0 && listed >= settings_.enough_branches);
    const double share = total / (settings_.split_share * static_cast<double>(settings_.workers));
    std::vector<std::uint64_t> deeper;
    std::vector<std::pair<double, std::uint64_t>> branches;
    for (std::uint64_t f = 0; f < frontier_.size(); ++f) {
        const std::vector<std::uint64_t>& children = places_[frontier_[f]].children;
        if (children.empty()) continue;
        const bool further =
            !last_round && (further_given != nullptr ? (*further_given)[f] != 0
                                                     : settings_.split_share <= 0 || estimates[f] > share);
        if (further) {
            deeper.insert(deeper.end(), children.begin(), children.end());
            continue;
        }
        for (std::uint64_t i = 0; i < children.size(); ++i) {
            branches.emplace_back(child_weight(children.size(), i), children[i]);
            settled_weight_ += branches.back().first;
        }
    }
    frontier_ = std::move(deeper);
    ++round_;
    if (frontier_.empty()) {
        finished_ = true;
        finish_order();
    }
    if (ascending_) return batch(branches, total);
    held_.insert(held_.end(), branches.begin(), branches.end());
    if (!finished_) return tasks;
    // A place left out of the merge order (met before) is left out with its subtree.
    std::erase_if(held_, [&](const auto& branch) { return position_[branch.second] == kDropped; });
    return batch(held_, total);
}

std::vector<SplitTask> SplitPlan::batch(std::vector<std::pair<double, std::uint64_t>>& branches,
                                        double total) const {
    std::vector<SplitTask> tasks;
    const double floor = total / (settings_.tasks_per_worker * static_cast<double>(settings_.workers));
    std::stable_sort(branches.begin(), branches.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    SplitTask light;
    for (const auto& [weight, id] : branches) {
        if (weight >= floor) {
            tasks.push_back(SplitTask{weight, {id}});
            continue;
        }
        light.estimate += weight;
        light.places.push_back(id);
        if (light.estimate >= floor) tasks.push_back(std::exchange(light, SplitTask{}));
    }
    if (!light.places.empty()) tasks.push_back(std::move(light));
    for (SplitTask& task : tasks) std::sort(task.places.begin(), task.places.end());
    std::stable_sort(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) { return a.estimate > b.estimate; });
    branches.clear();
    return tasks;
}

// The merge order is the pre-order of the listed tree. A place whose pattern came before
// is left out, and so is its subtree: everything below it came before too.
void SplitPlan::finish_order() {
    position_.assign(places_.size(), kDropped);
    order_.clear();
    PatternSet met;
    std::vector<std::uint64_t> stack{0};
    while (!stack.empty()) {
        const std::uint64_t id = stack.back();
        stack.pop_back();
        if (!met.insert(places_[id].node.pattern).second) continue;
        position_[id] = order_.size();
        order_.push_back(id);
        stack.insert(stack.end(), places_[id].children.rbegin(), places_[id].children.rend());
    }
}

std::uint64_t SplitPlan::claim_place(std::uint64_t id) const { return finished_ ? position_[id] : id; }

std::vector<Pattern> SplitPlan::roots_in_order() const {
    std::vector<Pattern> roots;
    roots.reserve(order_.size());
    for (std::uint64_t id : order_) roots.push_back(places_[id].node.pattern);
    return roots;
}

FoundPatterns SplitPlan::merge(std::span<const FoundPatterns> lists, std::span<const FoundRange> below) const {
    VGN_ASSERT(finished() && below.size() == place_count(), "merge needs a finished plan and a range per place");
    // Sized once for every pattern that may come, so that the list never moves as it grows
    // (pages it does not reach are never touched).
    std::uint64_t patterns = 0;
    std::uint64_t codes = 0;
    for (std::uint64_t id : order_) {
        patterns += 1;
        codes += places_[id].node.pattern.size();
        if (id < below.size() && below[id].first < below[id].end) {
            const FoundPatterns& list = lists[below[id].list];
            patterns += below[id].end - below[id].first;
            codes += list.offsets[below[id].end] - list.offsets[below[id].first];
        }
    }
    FoundPatterns results;
    results.reserve_more(patterns, codes);
    // Where paths ascend, distinct places share nothing and no pattern comes twice.
    FoundPatternSet recorded(results);
    auto emit = [&](auto pattern, std::uint64_t support) {
        if (!ascending_ && recorded.contains(pattern)) return;
        results.add(pattern, support);
        if (!ascending_) recorded.insert(results.size() - 1);
    };
    for (std::uint64_t id : order_) {
        if (id != 0) emit(std::span<const std::uint64_t>(places_[id].node.pattern), places_[id].node.support);
        if (id < below.size() && below[id].first < below[id].end) {
            const FoundPatterns& list = lists[below[id].list];
            for (std::uint64_t p = below[id].first; p < below[id].end; ++p) emit(list.pattern(p), list.supports[p]);
        }
    }
    return results;
}

namespace {

void put_word(std::string& out, std::uint64_t word) {
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>((word >> (8 * b)) & 0xFF));
}

// Reads packed words, refusing to run past the end.
class WordReader {
public:
    explicit WordReader(std::string_view bytes) : bytes_(bytes) {}
    bool next(std::uint64_t& word) {
        if (bytes_.size() - at_ < 8) return false;
        word = 0;
        for (int b = 0; b < 8; ++b) word |= std::uint64_t{static_cast<unsigned char>(bytes_[at_ + b])} << (8 * b);
        at_ += 8;
        return true;
    }
    std::uint64_t words_left() const { return (bytes_.size() - at_) / 8; }
    bool at_end() const { return at_ == bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

}  // namespace

std::string pack_found_below(const BranchesFound& found) {
    std::string out;
    std::size_t words = 1 + found.branches.size();
    for (const FoundRange& range : found.branches) {
        if (range.first == range.end) continue;
        const FoundPatterns& list = found.lists[range.list];
        words += 2 * (range.end - range.first) + (list.offsets[range.end] - list.offsets[range.first]);
    }
    out.reserve(8 * words);
    put_word(out, found.branches.size());
    for (const FoundRange& range : found.branches) {
        put_word(out, range.end - range.first);
        for (std::uint64_t p = range.first; p < range.end; ++p) {
            const FoundPatterns& list = found.lists[range.list];
            const auto pattern = list.pattern(p);
            put_word(out, list.supports[p]);
            put_word(out, pattern.size());
            for (std::uint32_t code : pattern) put_word(out, code);
        }
    }
    return out;
}

Result<BranchesFound> unpack_found_below(std::string_view bytes, std::uint64_t branches, std::uint64_t num_codes) {
    const auto refused = [] {
        return fail(ErrorKind::ValueError, "the found patterns are not what a subtree search packs");
    };
    WordReader reader(bytes);
    std::uint64_t count = 0;
    if (!reader.next(count) || count != branches) return refused();
    BranchesFound found;
    found.lists.resize(1);
    found.branches.resize(branches);
    FoundPatterns& patterns = found.lists[0];
    for (FoundRange& range : found.branches) {
        std::uint64_t size = 0;
        // Every node takes two words at least: a count beyond that is not believed.
        if (!reader.next(size) || size > reader.words_left() / 2) return refused();
        range.first = patterns.size();
        for (std::uint64_t n = 0; n < size; ++n) {
            std::uint64_t support = 0;
            std::uint64_t length = 0;
            if (!reader.next(support) || !reader.next(length) || length > num_codes ||
                length > reader.words_left() || length == 0) {
                return refused();
            }
            std::uint64_t previous = 0;
            for (std::uint64_t i = 0; i < length; ++i) {
                std::uint64_t code = 0;
                if (!reader.next(code) || code >= num_codes || (i > 0 && previous >= code)) return refused();
                patterns.codes.push_back(static_cast<std::uint32_t>(code));
                previous = code;
            }
            patterns.offsets.push_back(patterns.codes.size());
            patterns.supports.push_back(support);
        }
        range.end = patterns.size();
    }
    if (!reader.at_end()) return refused();
    return found;
}

}  // namespace vgn
