#include "app/compile/input_filters/input_filters.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::compile {

namespace {

constexpr std::array<std::string_view, 3> k_system_prefixes = {"avr/", "sys/", "machine/"};
constexpr std::array<std::string_view, 16> k_system_headers = {
    "spi.h",    "wire.h",   "math.h",   "time.h",   "float.h",   "ctype.h",   "stdio.h",   "stdint.h",
    "stddef.h", "stdlib.h", "string.h", "limits.h", "arduino.h", "stdbool.h", "strings.h", "wprogram.h"};
constexpr std::array<std::string_view, 7> k_usage_prefixes = {
    "Using library ", "Used library ", "Using platform ", "Used platform ",
    "Using core ",    "Used core ",    "Using board "};

bool is_system_header(std::string_view trimmed) {
    const std::string form = path_text::to_forward_slash_path(text::to_ascii_lowercase(trimmed));
    if (std::ranges::any_of(k_system_prefixes,
                            [&](std::string_view prefix) { return form.starts_with(prefix); })) {
        return true;
    }
    const std::size_t slash = form.rfind('/');
    const std::string_view last = std::string_view(form).substr(slash == std::string::npos ? 0 : slash + 1);
    return std::ranges::find(k_system_headers, last) != k_system_headers.end();
}

}  // namespace

std::vector<std::string> select_external_header_names(const std::vector<std::string>& names) {
    std::vector<std::string> external;
    std::set<std::string> seen;
    for (const std::string& name : names) {
        const std::string_view trimmed = text::trim_white_space(name);
        if (trimmed.empty() || is_system_header(trimmed)) {
            continue;
        }
        if (seen.insert(text::to_ascii_lowercase(trimmed)).second) {
            external.push_back(name);
        }
    }
    return external;
}

std::vector<std::string> filter_include_matches_to_used_libraries(
    const std::vector<std::string>& lines, const std::vector<std::filesystem::path>& libraries) {
    std::set<std::string> used;
    for (const std::filesystem::path& folder : libraries) {
        used.insert(path_text::to_forward_slash_path(folder));
    }
    std::vector<std::string> kept;
    std::ranges::copy_if(lines, std::back_inserter(kept),
                         [&](const std::string& line) { return path_text::arrow_target_in_set(line, used); });
    return kept;
}

std::vector<std::string> extract_cli_usage_lines(std::string_view log) {
    std::vector<std::string> usage;
    for (const std::string_view line : text::split_log_lines(log)) {
        const std::string_view trimmed = text::trim_white_space(line);
        const bool is_usage = std::ranges::any_of(
            k_usage_prefixes, [&](std::string_view prefix) { return trimmed.starts_with(prefix); });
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
