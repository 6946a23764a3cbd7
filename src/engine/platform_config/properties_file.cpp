/*
 * Turns a properties file into key/value pairs in two steps: a bounded read that insists on UTF-8,
 * then a line parser that works on text alone. The map reader joins both and drops the file order,
 * which the line parser keeps.
 */
#include "engine/platform_config/properties_file.hpp"

#include "base/text/utf8.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::platform_config {

namespace {

// Platform and board files of real packages stay far below this; anything larger is not one.
constexpr std::size_t k_max_properties_file_bytes = 16 * 1024 * 1024;

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_properties_lines(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> lines;
    std::size_t start = 0;
    // "<=" lets a last line without a line feed through; `start` then becomes size + 1 and ends
    // the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = text::trim_white_space(line);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Only the first "=" splits, so "flags=-DX=1" gives the value "-DX=1". A "#" after the
        // start of a line is part of the value.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        lines.emplace_back(std::string(text::trim_white_space(line.substr(0, equals))),
                           std::string(line.substr(equals + 1)));
    }
    return lines;
}

Result<std::string> read_properties_text(const std::filesystem::path& path) {
    auto text = platform::fs::read_regular_file_bounded(path, k_max_properties_file_bytes);
    if (!text) {
        return fail_with_cause("Failed to read " + path.string(), std::move(text.error()));
    }
    if (!text::is_valid_utf8(*text)) {
        return fail_with_cause("Failed to read " + path.string(),
                               Error("stream did not contain valid UTF-8"));
    }
    return std::move(*text);
}

Result<PlatformPropertyMap> read_properties_file(const std::filesystem::path& path) {
    const std::string text = ZARN_TRY(read_properties_text(path));
    PlatformPropertyMap properties;
    // The pairs are temporaries of this loop, so they can be moved out. A plain insert would keep
    // the first of two equal keys instead of the last.
    for (auto& [key, value] : parse_properties_lines(text)) {
        properties.insert_or_assign(std::move(key), std::move(value));
    }
    return properties;
}

}  // namespace zarn::engine::platform_config
