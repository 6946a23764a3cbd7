/*
 * Shifts kernel times by a list of recorded jumps. Times become signed 64-bit nanosecond counts,
 * the shift is added without wrapping, and the sum goes back to a timespec. `jump` appends to the
 * list, which `stamp` and `now` read and `text` and `parse` turn into a string and back. Nothing
 * here locks, so a `jump` must not run beside a read of the same object.
 */
#include "platform/fs/clock_jumps.hpp"

#include <charconv>
#include <chrono>
#include <limits>
#include <thread>

#include "platform/fs/disk.hpp"

namespace zarn::platform::fs::testing {

namespace {

constexpr std::int64_t k_ns_per_second = 1'000'000'000;

// A kernel time past the years the clock holds is the clock's end, as the file layer reads every file's
// time.
std::int64_t nanoseconds(const std::timespec& time) {
    const auto since_epoch = disk::wall_time(time).time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
}

// A time moved on by a jump; the clock's ends stay its ends.
std::int64_t moved(std::int64_t ns, std::int64_t ahead) {
    using limits = std::numeric_limits<std::int64_t>;
    std::int64_t sum = 0;
    if (ns == limits::max() || ns == limits::min()) {
        return ns;
    }
    // With `ahead` above zero the sum ran over the top, otherwise under the bottom.
    if (__builtin_add_overflow(ns, ahead, &sum)) {
        return ahead > 0 ? limits::max() : limits::min();
    }
    return sum;
}

std::timespec timespec_of(std::int64_t ns) {
    std::int64_t seconds = ns / k_ns_per_second;
    std::int64_t rest = ns % k_ns_per_second;
    // Division rounds toward zero, but the nanosecond part must lie in 0 to 999,999,999: -1 ns
    // gives 0 s and -1, which becomes -1 s and 999,999,999 ns.
    if (rest < 0) {
        rest += k_ns_per_second;
        --seconds;
    }
    return {static_cast<std::time_t>(seconds), static_cast<long>(rest)};
}

std::int64_t kernel_now_ns(clockid_t clock) {
    std::timespec now{};
    ::clock_gettime(clock, &now);
    return nanoseconds(now);
}

std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number, so "12x" is refused.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

void ClockJumps::jump(std::int64_t ahead_ns) {
    // Every stamp put so far is no later than the fine clock; every one put after the coarse clock has
    // passed it is later.
    const std::int64_t at = kernel_now_ns(CLOCK_REALTIME);
    // The coarse clock trails the fine one, so without the wait a later stamp could still be at or
    // before `at` and miss this jump.
    while (kernel_now_ns(CLOCK_REALTIME_COARSE) <= at) {
        std::this_thread::yield();
    }
    const std::int64_t before = m_jumps.empty() ? 0 : m_jumps.back().ahead_ns;
    // Totals are kept, not steps: jumps of 50 and 30 are stored as 50 and 80.
    m_jumps.push_back({at, before + ahead_ns});
}

std::timespec ClockJumps::stamp(const std::timespec& kernel) const {
    const std::int64_t ns = nanoseconds(kernel);
    std::int64_t ahead = 0;
    for (const Jump& jump : m_jumps) {
        // Instants ascend, so the last jump strictly before the stamp decides. With 100+50 and
        // 200+80, a stamp of 100 stays 100, 150 becomes 200 and 250 becomes 330.
        if (jump.at_ns >= ns) {
            break;
        }
        ahead = jump.ahead_ns;
    }
    return timespec_of(moved(ns, ahead));
}

std::timespec ClockJumps::now() const {
    const std::int64_t ahead = m_jumps.empty() ? 0 : m_jumps.back().ahead_ns;
    return timespec_of(moved(kernel_now_ns(CLOCK_REALTIME_COARSE), ahead));
}

std::string ClockJumps::text() const {
    std::string text;
    for (const Jump& jump : m_jumps) {
        if (!text.empty()) {
            text += ',';
        }
        text += std::to_string(jump.at_ns) + '+' + std::to_string(jump.ahead_ns);
    }
    return text;
}

std::optional<ClockJumps> ClockJumps::parse(std::string_view text) {
    ClockJumps parsed;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const std::size_t plus = item.find('+');
        if (plus == std::string_view::npos) {
            return std::nullopt;
        }
        const auto at = number(item.substr(0, plus));
        const auto ahead = number(item.substr(plus + 1));
        // `stamp` stops at the first later jump, so instants must strictly rise; equal totals
        // pass.
        if (!at || !ahead || (!parsed.m_jumps.empty() && (*at <= parsed.m_jumps.back().at_ns ||
                                                         *ahead < parsed.m_jumps.back().ahead_ns))) {
            return std::nullopt;
        }
        parsed.m_jumps.push_back({*at, *ahead});
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        // A comma must be followed by another item, while a wholly empty text parses as no jumps.
        if (comma != std::string_view::npos && text.empty()) {
            return std::nullopt;
        }
    }
    return parsed;
}

}  // namespace zarn::platform::fs::testing
