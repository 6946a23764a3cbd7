#include "app/projects/mixly/mix_import.hpp"

#include <algorithm>
#include <array>

#include "base/json/reader.hpp"
#include "base/regex/regex.hpp"
#include "base/text/unicode_class.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/fqbn.hpp"

namespace zarn::app::projects {

namespace {

constexpr std::string_view k_missing_workspace = "Invalid .mix file: missing <xml>...</xml> payload";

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

// The offset of the first `needle` (lower-case ASCII) at or after `from`, letters compared in any case.
std::size_t find_in_any_case(std::string_view text, std::string_view needle, std::size_t from = 0) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const auto found =
        std::search(text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())), text.end(),
                    needle.begin(), needle.end(), [&](char a, char b) { return lower(a) == b; });
    return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

// True when a word ends before `at`, as "\b" after a word character sees it.
bool word_ends_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) {
        return true;
    }
    const text::Utf8Step step = text::decode_utf8(text, at);
    return !step.valid || (step.code_point != U'_' && !text::is_letter_or_number(step.code_point));
}

// The offset of the first "<" + `name` that a word end follows, any letter case.
std::size_t find_opening_tag(std::string_view text, std::string_view name) {
    const std::string tag = "<" + std::string(name);
    std::size_t at = find_in_any_case(text, tag);
    while (at != std::string_view::npos && !word_ends_at(text, at + tag.size())) {
        at = find_in_any_case(text, tag, at + 1);
    }
    return at;
}

// The content of the first `<config ...>...</config>` element. Its closing tag is looked for once: when the
// first opening tag has none after it, no later one has either.
std::optional<std::string_view> find_config_content(std::string_view text) {
    const std::size_t open = find_opening_tag(text, "config");
    const std::size_t content = open == std::string_view::npos ? open : text.find('>', open);
    if (content == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t close = find_in_any_case(text, "</config>", content + 1);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return text.substr(content + 1, close - content - 1);
}

}  // namespace

std::optional<std::string_view> find_xml_workspace(std::string_view text) {
    constexpr std::string_view k_close = "</xml>";
    const std::size_t open = find_opening_tag(text, "xml");
    const std::size_t close =
        open == std::string_view::npos ? open : find_in_any_case(text, k_close, open + 4);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return text.substr(open, close + k_close.size() - open);
}

std::string mix_board_fqbn(std::string_view board_name) {
    const std::string_view trimmed = text::trim_white_space(board_name);
    const std::string lowered = text::to_ascii_lowercase(trimmed);
    const auto has = [&](std::string_view part) { return lowered.find(part) != std::string::npos; };
    if (lowered.empty()) {
        return std::string(engine::fqbn::k_new_project_board);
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
    // The elements are found by scanning: the lazy patterns for them backtrack over every open tag.
    const regex::Regex board_pattern = ZARN_TRY(prepared(R"((?is)\bboard\s*=\s*["']([^"']+)["'])", "board"));

    const auto workspace = find_xml_workspace(content);
    if (!workspace) {
        return fail(std::string(k_missing_workspace));
    }
    LoadedProject project;
    project.xml = std::string(text::trim_white_space(*workspace));
    if (uses_entities(project.xml)) {
        return fail("Invalid .mix file: DTDs and entity references are not supported");
    }
    const auto board = board_pattern.search(project.xml);
    if (!board) {
        return fail(std::string(k_missing_workspace));
    }
    project.board = *board ? mix_board_fqbn(*(*board)->group(1)) : std::string(engine::fqbn::k_new_project_board);
    project.name = std::string(name);
    project.options = "{}";
    if (const auto options = find_config_content(content)) {
        const std::string_view options_text = text::trim_white_space(*options);
        if (json::parse(options_text)) {
            project.options = std::string(options_text);
        }
    }
    return project;
}

}  // namespace zarn::app::projects
