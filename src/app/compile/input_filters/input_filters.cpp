/*
 * Reduces a compile log to its distinct usage lines and installs the libraries a failed compile
 * reported missing. Both functions walk their input once, keep the order of arrival and drop
 * repeats. A failed install is noted in its own outcome and does not stop the ones after it.
 */
#include "app/compile/input_filters/input_filters.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::compile {

namespace {

// The closing blank belongs to the match, and letter case counts.
constexpr std::array<std::string_view, 7> k_usage_prefixes = {
    "Using library ", "Used library ", "Using platform ", "Used platform ",
    "Using core ",    "Used core ",    "Using board "};

}  // namespace

std::vector<std::string> extract_cli_usage_lines(std::string_view log) {
    std::vector<std::string> usage;
    for (const std::string_view line : text::split_log_lines(log)) {
        const std::string_view trimmed = text::trim_white_space(line);
        const bool is_usage = std::ranges::any_of(
            k_usage_prefixes, [&](std::string_view prefix) { return trimmed.starts_with(prefix); });
        // Compared after trimming, so lines that differ just in indentation or line ending count
        // as one.
        if (is_usage && std::ranges::find(usage, trimmed) == usage.end()) {
            usage.emplace_back(trimmed);
        }
    }
    return usage;
}

std::vector<MissingLibraryInstall> install_reported_missing_libraries(
    const arduino_client::library_commands::LibraryCli& cli,
    const std::vector<MissingLibraryReport>& reports) {
    std::vector<MissingLibraryInstall> outcomes;
    std::set<std::string> seen;
    for (const MissingLibraryReport& report : reports) {
        const std::string name(text::trim_white_space(report.library));
        // The lower-case form serves only as the key, while the trimmed spelling is installed: "
        // Servo " followed by "servo" gives one install of "Servo".
        if (name.empty() || !seen.insert(text::to_ascii_lowercase(name)).second) {
            continue;
        }
        MissingLibraryInstall outcome{report.trigger, name, std::nullopt};
        if (const Result<void> installed =
                arduino_client::library_commands::install_library_with_cli(cli, name);
            !installed) {
            outcome.error = installed.error().message;
        }
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

}  // namespace zarn::app::compile
