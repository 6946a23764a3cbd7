/*
 * Turns an upload tool's output, line by line, into percentages and messages for the progress
 * display. new_upload_progress_tracker sorts the flash plan and fixes its total weight;
 * upload_progress_step then hands each line to parse_upload_progress, which finds the segment
 * being written and scales its percentage to the whole plan. Without a tracker the printed
 * percentage is used as it is. The tracker carries the segment, address and last percentage from
 * line to line, so one tracker must see a run's lines in order.
 */
#include "engine/uploader/upload_progress.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/regex/regex.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::uploader {

namespace {

// The smallest step the bar takes: one unit in the last place of 1.0f.
constexpr float k_percent_epsilon = 1.1920929e-7F;

// The character before the number may be neither a digit nor a dot, so "1234%" does not match as
// 234. Blanks and brackets are allowed, as in "(5 %)".
const regex::Regex& percentage_pattern() {
    static const regex::Regex pattern = *regex::Regex::compile(
        R"((?:^|[^0-9.])(?:\(\s*)?(?P<percent>[0-9]{1,3}(?:\.[0-9]+)?)\s*%(?:\s*\))?)");
    return pattern;
}

// Takes both "Writing at 0x..." and "Wrote 1000 bytes at 0x...", skipping what lies between
// "wrote" and "at" within the line. The group leaves out "0x", which from_chars would not accept.
const regex::Regex& address_pattern() {
    static const regex::Regex pattern =
        *regex::Regex::compile(R"((?i)\b(?:writing\s+at|wrote\b[^\r\n]*?\bat)\s+0x(?P<address>[0-9a-f]+))");
    return pattern;
}

// Stops at the maximum, since a wrapped total would be too small and inflate every share. The test
// subtracts, so it cannot overflow itself.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

// A value too large for 64 bits gives none, and the line then counts as one without an address.
std::optional<std::uint64_t> parse_hex_u64(std::string_view digits) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// An empty segment weighs 1, so sizes 0 and 99 give 100. parse_upload_progress must weigh segments
// by the same rule, or its shares would not add up to the total.
std::uint64_t upload_plan_weight(const std::vector<UploadFlashSegment>& segments) {
    std::uint64_t total = 0;
    for (const UploadFlashSegment& segment : segments) {
        total = saturating_add(total, std::max<std::uint64_t>(segment.size, 1));
    }
    return total;
}

UploadProgressTracker new_upload_progress_tracker(std::vector<UploadFlashSegment> plan) {
    // The address order is what the binary search in parse_upload_progress relies on. The sort is
    // stable, so of several segments at one address the first one given is kept.
    std::ranges::stable_sort(plan, {}, &UploadFlashSegment::address);
    const auto repeated = std::ranges::unique(plan, {}, &UploadFlashSegment::address);
    plan.erase(repeated.begin(), repeated.end());
    UploadProgressTracker tracker;
    // Weighed after the duplicates are gone and before the plan is moved away; at least 1, so the
    // total is never a zero divisor.
    tracker.total = std::max<std::uint64_t>(upload_plan_weight(plan), 1);
    tracker.segments = std::move(plan);
    return tracker;
}

std::optional<float> parse_upload_percentage(std::string_view line) {
    const auto match = percentage_pattern().search(line);
    if (!match || !*match) {
        return std::nullopt;
    }
    const std::string_view digits = *(*match)->group(1);
    float value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The pattern lets three digits through, so "300%" gets this far and is refused.
    if (error != std::errc() || !std::isfinite(value) || value < 0 || value > 100) {
        return std::nullopt;
    }
    return value;
}

// Even when it returns none it may have stored a new address or segment, which a later line with
// only a percentage then uses.
std::optional<UploadProgressUpdate> parse_upload_progress(UploadProgressTracker& tracker,
                                                          std::string_view line) {
    bool address_seen = false;
    if (const auto match = address_pattern().search(line); match && *match) {
        if (const auto address = parse_hex_u64(*(*match)->group(1))) {
            tracker.last_address = *address;
            // Finds the last segment starting at or below the address: with starts 0x1000, 0x8000
            // and 0x10000, address 0x8400 gives a count of 2, so index 1. A count of 0 lies below
            // the plan and selects nothing.
            const auto above =
                std::ranges::upper_bound(tracker.segments, *address, {}, &UploadFlashSegment::address);
            const auto count = static_cast<std::size_t>(above - tracker.segments.begin());
            // The segment only moves forward; a lower address seen later does not take it back.
            if (count >= 1 && (!tracker.current_segment || *tracker.current_segment <= count - 1)) {
                tracker.current_segment = count - 1;
            }
            address_seen = true;
        }
    }
    const std::string lower = text::to_ascii_lowercase(line);
    // Trimming the end too changes nothing here: a line ending in "wrote " has no " bytes".
    const std::string_view trimmed = text::trim_white_space(lower);
    const bool write_report =
        trimmed.starts_with("wrote ") && lower.find(" bytes") != std::string::npos && address_seen;
    const bool verify_report = lower.find("hash of data verified") != std::string::npos;
    const std::optional<float> percent = parse_upload_percentage(line);

    std::optional<std::size_t> segment;
    float raw = 100.0F;
    if (!write_report && !percent) {
        // A verified hash names no address, so it counts as 100% of the current segment and says
        // nothing before there is one.
        if (!verify_report || !tracker.current_segment) {
            return std::nullopt;
        }
        segment = tracker.current_segment;
    } else {
        raw = percent.value_or(100.0F);
        if (tracker.current_segment) {
            segment = tracker.current_segment;
        } else if (!tracker.segments.empty()) {
            segment = 0;
        }
    }

    const double share = std::min(std::max(static_cast<double>(raw), 0.0), 100.0) / 100.0;
    double fraction = share;
    if (segment) {
        // With sizes 100 and 300, half of the second segment is (100 + 0.5 * 300) / 400 = 0.625,
        // which becomes 63.75% below.
        std::uint64_t done = 0;
        for (std::size_t i = 0; i < *segment; ++i) {
            done = saturating_add(done, std::max<std::uint64_t>(tracker.segments[i].size, 1));
        }
        const double size = static_cast<double>(std::max<std::uint64_t>(tracker.segments[*segment].size, 1));
        fraction = std::clamp((static_cast<double>(done) + share * size) / static_cast<double>(tracker.total),
                              0.0, 1.0);
    }
    float overall = std::clamp(static_cast<float>(fraction) * 94.0F + 5.0F, 5.0F, 99.0F);
    // The bar holds its place instead of going back.
    if (std::isnan(overall) || overall < tracker.last_percent) {
        overall = tracker.last_percent;
    }

    if (segment) {
        // A repeat is dropped only within one segment; moving to the next is reported even if the
        // percentage stands still.
        if (tracker.last_was_segment && tracker.last_segment == *segment &&
            overall <= tracker.last_percent + k_percent_epsilon) {
            return std::nullopt;
        }
        tracker.last_percent = overall;
        tracker.last_was_segment = true;
        tracker.last_segment = *segment;
        const UploadFlashSegment& chosen = tracker.segments[*segment];
        return UploadProgressUpdate{chosen.name, chosen.address, overall, raw};
    }
    if (!tracker.last_was_segment && overall <= tracker.last_percent + k_percent_epsilon) {
        return std::nullopt;
    }
    tracker.last_percent = overall;
    tracker.last_was_segment = false;
    tracker.last_segment = 0;
    // Reached with an empty plan: the percentage covers the whole upload, and the address is
    // merely the last one seen.
    return UploadProgressUpdate{"地址", tracker.last_address.value_or(0), overall, raw};
}

std::optional<UploadProgressStep> upload_progress_step(UploadProgressTracker* tracker,
                                                       std::string_view line) {
    // A tracker that yields no update does not fall back to the plain percentage, which would show
    // an unscaled number; the phrases below are still tried.
    if (tracker) {
        if (auto update = parse_upload_progress(*tracker, line)) {
            return UploadProgressStep{
                update->overall_percent,
                fmt::format("Uploading · {}（0x{:x}）· 总体 {:.1f}%", update->segment_name, update->address,
                            update->overall_percent)};
        }
    } else if (const auto percent = parse_upload_percentage(line)) {
        return UploadProgressStep{*percent, fmt::format("Uploading ({:.1f}%)...", *percent)};
    }
    if (line.find("Connecting...") != std::string_view::npos) {
        return UploadProgressStep{5.0F, "Connecting to board..."};
    }
    // avrdude's tries to reach the bootloader ("... attempt 3 of 10: not in sync: resp=0x00"): a board
    // that does not answer shows each one as it happens.
    constexpr std::string_view not_in_sync = ": not in sync";
    if (const std::size_t end = line.find(not_in_sync); end != std::string_view::npos) {
        // Searches backwards from the phrase and cuts after it, giving "attempt 3 of 10: not in
        // sync" without the response bytes.
        if (const std::size_t attempt = line.rfind("attempt ", end); attempt != std::string_view::npos) {
            return UploadProgressStep{
                5.0F, fmt::format("Connecting to board: {}",
                                  line.substr(attempt, end + not_in_sync.size() - attempt))};
        }
    }
    if (line.find("writing flash") != std::string_view::npos) {
        // Keeps the tracker's percentage so that this message does not move the bar.
        return UploadProgressStep{tracker ? tracker->last_percent : 20.0F, "Writing firmware..."};
    }
    if (line.find("Hard resetting") != std::string_view::npos) {
        return UploadProgressStep{100.0F, "Resetting board..."};
    }
    return std::nullopt;
}

}  // namespace zarn::engine::uploader
