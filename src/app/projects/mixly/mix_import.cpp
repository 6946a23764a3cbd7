#include "app/projects/mixly/mix_import.hpp"

#include <algorithm>
#include <array>

#include "base/json/reader.hpp"
#include "base/regex/regex.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::projects {

namespace {

constexpr std::string_view k_default_fqbn = "arduino:avr:uno";

Result<regex::Regex> prepared(std::string_view pattern, std::string_view what) {
    auto compiled = regex::Regex::compile(pattern);
    if (!compiled) {
        return fail("Failed to build Mixly {} parser: {}", what, compiled.error().message);
    }
    return std::move(*compiled);
}

// The workspace goes to the page's XML parser as it stands: refuse what that parser would have to
// expand or fetch (DTDs and entities other than the predefined ones and character references).
bool uses_entities(std::string_view workspace) {
    if (text::contains_ascii_case_insensitive(workspace, "<!DOCTYPE") ||
        text::contains_ascii_case_insensitive(workspace, "<!ENTITY")) {
        return true;
    }
    static constexpr std::array<std::string_view, 5> k_predefined{"&lt;", "&gt;", "&amp;", "&quot;",
                                                                  "&apos;"};
    for (std::size_t at = workspace.find('&'); at != std::string_view::npos;
         at = workspace.find('&', at + 1)) {
        const std::string_view rest = workspace.substr(at);
        const bool predefined = std::ranges::any_of(
            k_predefined, [&](std::string_view entity) { return rest.starts_with(entity); });
        if (!predefined && !rest.starts_with("&#")) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string mix_board_fqbn(std::string_view board_name) {
    const std::string_view trimmed = text::trim_white_space(board_name);
    const std::string lowered = text::to_ascii_lowercase(trimmed);
    const auto has = [&](std::string_view part) { return lowered.find(part) != std::string::npos; };
    if (lowered.empty()) {
        return std::string(k_default_fqbn);
    }
    if (has("esp8266")) {
        return has("d1") ? "esp8266:esp8266:d1_mini" : "esp8266:esp8266:nodemcuv2";
    }
    if (has("esp32")) {
        return has("s3") ? "esp32:esp32:esp32s3" : has("c3") ? "esp32:esp32:esp32c3" : "esp32:esp32:esp32";
    }
    if (has("uno")) {
        return "arduino:avr:uno";
    }
    if (has("nano")) {
        return "arduino:avr:nano";
    }
    if (has("mega")) {
        return "arduino:avr:mega";
    }
    return std::string(trimmed);
}

Result<LoadedProject> import_mix_project(std::string_view text, std::string_view name) {
    const std::string_view content = text::trim_white_space(without_byte_order_marks(text));
    const regex::Regex workspace_pattern = ZARN_TRY(prepared(R"((?is)<xml\b[\s\S]*?</xml>)", "xml"));
    const regex::Regex board_pattern = ZARN_TRY(prepared(R"((?is)\bboard\s*=\s*["']([^"']+)["'])", "board"));
    const regex::Regex options_pattern =
        ZARN_TRY(prepared(R"((?is)<config\b[^>]*>([\s\S]*?)</config>)", "config"));

    const auto workspace = ZARN_TRY(workspace_pattern.search(content));
    if (!workspace) {
        return fail("Invalid .mix file: missing <xml>...</xml> payload");
    }
    LoadedProject project;
    project.xml = std::string(text::trim_white_space(workspace->text()));
    if (uses_entities(project.xml)) {
        return fail("Invalid .mix file: DTDs and entity references are not supported");
    }
    const auto board = ZARN_TRY(board_pattern.search(project.xml));
    project.board = board ? mix_board_fqbn(*board->group(1)) : std::string(k_default_fqbn);
    project.name = std::string(name);
    project.options = "{}";
    if (const auto options = ZARN_TRY(options_pattern.search(content))) {
        const std::string_view options_text = text::trim_white_space(*options->group(1));
        if (json::parse(options_text)) {
            project.options = std::string(options_text);
        }
    }
    return project;
}

}  // namespace zarn::app::projects
