/*
 * Reads the preprocessor's line markers: a cheap test of how a line begins, a full parse built on
 * it, and a collector that runs both over a whole output. A line that passes the first and fails
 * the second is a damaged marker, and the collector then gives no list at all. Number, flags and
 * the rest after a name are views into the caller's text, while file names are decoded copies.
 */
#include "cli/sketch/line_marker.hpp"

#include <algorithm>

#include "base/text/split.hpp"

namespace zarn::cli::sketch {

std::optional<std::pair<std::string, std::string_view>> read_quoted_name(std::string_view text) {
    if (!text.starts_with('"')) {
        return std::nullopt;
    }
    std::string name;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '"') {
            return std::pair{name, text.substr(i + 1)};
        }
        // Taking the escaped character here keeps an escaped quote from ending the name.
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            name += text[i] == 'n' ? '\n' : text[i];
            continue;
        }
        name += text[i];
    }
    return std::nullopt;
}

bool starts_as_line_marker(std::string_view line) {
    return line.size() > 2 && line.starts_with("# ") && line[2] >= '0' && line[2] <= '9';
}

std::optional<LineMarker> parse_line_marker(std::string_view line) {
    if (!starts_as_line_marker(line)) {
        return std::nullopt;
    }
    line.remove_prefix(2);
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos ||
        !std::ranges::all_of(line.substr(0, blank), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    auto quoted = read_quoted_name(line.substr(blank + 1));
    // Something glued to the closing quote, as in `"a"b`, makes the line no marker.
    if (!quoted || !(quoted->second.empty() || quoted->second.starts_with(' '))) {
        return std::nullopt;
    }
    return LineMarker{line.substr(0, blank), std::move(quoted->first), quoted->second};
}

std::optional<std::vector<std::string>> entered_files(std::string_view preprocessed) {
    std::vector<std::string> files;
    for (const std::string_view line : text::split_lines(preprocessed)) {
        if (!starts_as_line_marker(line)) {
            continue;
        }
        auto marker = parse_line_marker(line);
        if (!marker) {
            return std::nullopt;
        }
        // "<built-in>" and the like are no files, nor the working folder ("/folder//") of a debug build.
        if (!marker->file.starts_with('<') && !marker->file.ends_with("//")) {
            // The flags are not read, so a file appears once for each marker that names it, and a
            // caller who wants it once must drop repeats.
            files.push_back(std::move(marker->file));
        }
    }
    return files;
}

}  // namespace zarn::cli::sketch
