/*
 * Puts paths into one comparable text form and scans argument lists for exact tokens, map options
 * and object or archive names. The functions keep no state, and the scans return matches in input
 * order.
 */
#include "engine/native_relink/esp32/evidence_text.hpp"

#include <algorithm>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::native_relink::esp32 {

std::string evidence_path_text(const std::filesystem::path& path) {
    return path_text::to_forward_slash_path(path_text::path_to_text(path));
}

std::string evidence_path_text(std::string_view path_text) {
    return path_text::to_forward_slash_path(path_text);
}

std::vector<std::size_t> token_positions(std::span<const std::string> tokens, std::string_view token) {
    std::vector<std::size_t> positions;
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        if (tokens[index] == token) {
            positions.push_back(index);
        }
    }
    return positions;
}

// All matches are returned, so a caller can tell no map option from one or several:
// "-Wl,--Map=out/a.map" adds "out/a.map".
std::vector<std::string> map_outputs(std::span<const std::string> tokens) {
    std::vector<std::string> outputs;
    for (const std::string& token : tokens) {
        if (token.starts_with(k_map_option_prefix)) {
            outputs.push_back(token.substr(k_map_option_prefix.size()));
        }
    }
    return outputs;
}

std::vector<std::size_t> evidence_path_positions(std::span<const documents::Esp32LibraryFileEvidence> records,
                                                 std::string_view path_text) {
    std::vector<std::size_t> positions;
    for (std::size_t index = 0; index < records.size(); ++index) {
        // Only the record's path is normalized here, so path_text must already be in evidence
        // form; one with backslashes would match nothing.
        if (evidence_path_text(std::string_view(records[index].path)) == path_text) {
            positions.push_back(index);
        }
    }
    return positions;
}

// Tests the ending only, so "CORE.A" counts, and so does an option such as "-l:libx.a".
bool names_object_or_archive(std::string_view token) {
    const std::string lower = text::to_ascii_lowercase(token);
    return lower.ends_with(".o") || lower.ends_with(".obj") || lower.ends_with(".a");
}

bool has_object_or_archive(std::span<const std::string> tokens) {
    return std::ranges::any_of(tokens, [](const std::string& token) { return names_object_or_archive(token); });
}

}  // namespace zarn::engine::native_relink::esp32
