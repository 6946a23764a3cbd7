/*
 * Turns a board text into a target whose derived texts are all built once, in decode, and only
 * read afterwards. The checks run before any token is stored, so a caller gets either a complete
 * target or a refusal. Choosing options and accepting a resolved board both build on a decoded
 * target, the latter by comparing its text with the input.
 */
#include "engine/fqbn/board_target.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::fqbn {

namespace {

constexpr std::size_t k_max_identifier_bytes = 128;
constexpr std::size_t k_max_options_bytes = 2048;

bool is_options_character(char c) {
    return text::is_ascii_alphanumeric(c) || c == ',' || c == '=' || c == '.' || c == '_' || c == '-';
}

}  // namespace

// Judges the trimmed text but returns only the verdict, so a caller that stores the token must
// trim it again, as decode does.
bool is_valid_package_identifier(std::string_view text, bool allow_dot) {
    const std::string_view trimmed = text::trim_white_space(text);
    // The empty test has to come first, because front() on an empty view is undefined.
    if (trimmed.empty() || trimmed.size() > k_max_identifier_bytes ||
        !text::is_ascii_alphanumeric(trimmed.front())) {
        return false;
    }
    return std::ranges::all_of(trimmed.substr(1), [allow_dot](char c) {
        return text::is_ascii_alphanumeric(c) || c == '-' || c == '_' || (allow_dot && c == '.');
    });
}

Result<BoardTarget> BoardTarget::decode(std::string_view given) {
    // Empty parts are kept: "arduino::uno" gives three parts and fails on its architecture, and
    // "arduino:avr:uno:" gives four with empty options.
    const std::vector<std::string_view> parts = text::split_all(text::trim_white_space(given), ':');
    if (parts.size() != 3 && parts.size() != 4) {
        return fail(
            "Invalid board scope '{}': expected package:architecture:board with optional FQBN menu "
            "options.",
            given);
    }
    constexpr std::array<std::string_view, 3> k_token_names{"package", "architecture", "board"};
    for (std::size_t index = 0; index < k_token_names.size(); ++index) {
        if (!is_valid_package_identifier(parts[index], true)) {
            return fail("Invalid board scope '{}': {} token is empty or contains unsafe characters.", given,
                        k_token_names[index]);
        }
    }
    BoardTarget target;
    if (parts.size() == 4) {
        const std::string_view options = parts[3];
        // The options are not trimmed on their own, so a space after the third colon is refused.
        if (options.empty() || options.size() > k_max_options_bytes ||
            !std::ranges::all_of(options, is_options_character)) {
            return fail("Invalid board scope '{}': malformed or unsafe FQBN menu options.", given);
        }
        target.m_options = std::string(options);
    }
    target.m_given = std::string(given);
    target.m_package = std::string(text::trim_white_space(parts[0]));
    target.m_architecture = std::string(text::trim_white_space(parts[1]));
    target.m_board_id = std::string(text::trim_white_space(parts[2]));
    target.m_base = fmt::format("{}:{}:{}", target.m_package, target.m_architecture, target.m_board_id);
    // Uses the untrimmed parts: "arduino: avr :uno" keeps its inner spaces here, while the base is
    // "arduino:avr:uno".
    target.m_written_base = fmt::format("{}:{}:{}", parts[0], parts[1], parts[2]);
    target.m_text = target.m_options ? fmt::format("{}:{}", target.m_base, *target.m_options) : target.m_base;
    return target;
}

std::string BoardTarget::core_id() const {
    return fmt::format("{}:{}", m_package, m_architecture);
}

// Works on a copy, so the tokens carry over and this target stays as it was. Earlier options are
// replaced, not merged.
BoardTarget BoardTarget::with_options(const std::map<std::string, std::string>& options) const {
    BoardTarget target = *this;
    target.m_written_base = m_base;
    target.m_text = m_base;
    target.m_options.reset();
    if (!options.empty()) {
        std::string joined;
        for (const auto& [key, value] : options) {
            joined += fmt::format("{}{}={}", joined.empty() ? "" : ",", key, value);
        }
        // The text must take `joined` before the move on the next line empties it of any defined
        // value.
        target.m_text += ":" + joined;
        target.m_options = std::move(joined);
    }
    target.m_given = target.m_text;
    return target;
}

// A refusal is stored in the result, not returned, so the caller chooses when to report it.
RequestedBoard decode_requested_board(std::string_view given) {
    return RequestedBoard{std::string(given), BoardTarget::decode(given)};
}

Result<BoardTarget> decode_resolved_board(std::string_view resolved) {
    auto board = BoardTarget::decode(resolved);
    // Decoding trims, so " arduino:avr:uno" decodes well but its text differs from the input and
    // is refused below.
    if (board && board->text() == resolved) {
        return board;
    }
    // An empty text fails to decode, yet shares the message of a text that decodes to something
    // else, so it is tested by name.
    if (board || resolved.empty()) {
        return fail("toolchain identity lease requires a normalized complete FQBN");
    }
    return fail("toolchain identity lease requires safe package:architecture:board FQBN tokens");
}

}  // namespace zarn::engine::fqbn
