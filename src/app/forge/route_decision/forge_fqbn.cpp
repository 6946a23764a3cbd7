/*
 * Brings board names to one canonical text, so that names differing only in the order of their
 * options compare equal. Both parse overloads end in assemble, which joins the three tokens and
 * appends the options that sorted_options has checked and ordered. One refused option makes the
 * whole name unparsable.
 */
#include "app/forge/route_decision/forge_fqbn.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/menu_options.hpp"

namespace zarn::app::forge {
namespace {

// The folded key serves ordering and the duplicate check only; the canonical text keeps the key as
// written.
struct ForgeOption {
    std::string key;
    std::string value;
    std::string folded_key;
};

std::optional<std::vector<ForgeOption>> sorted_options(const std::vector<engine::fqbn::MenuOption>& written) {
    std::vector<ForgeOption> options;
    for (const engine::fqbn::MenuOption& option : written) {
        if (!option.value || !is_forge_fqbn_token(option.key) || !is_forge_fqbn_token(*option.value)) {
            return std::nullopt;
        }
        options.push_back(
            {std::string(option.key), std::string(*option.value), text::to_ascii_lowercase(option.key)});
    }
    // "PartitionScheme=x,FlashSize=16M" becomes "FlashSize=16M,PartitionScheme=x", since
    // "flashsize" sorts before "partitionscheme".
    std::ranges::sort(options, [](const ForgeOption& a, const ForgeOption& b) {
        return std::tie(a.folded_key, a.value) < std::tie(b.folded_key, b.value);
    });
    // Sorting has put equal folded keys side by side, so comparing neighbours finds each repeat:
    // "cpu=a,CPU=b" is refused.
    const auto repeated = std::ranges::adjacent_find(
        options, [](const ForgeOption& a, const ForgeOption& b) { return a.folded_key == b.folded_key; });
    if (repeated != options.end()) {
        return std::nullopt;
    }
    return options;
}

// The parsed form of the three tokens, the trimmed text and the options (none without a section).
std::optional<ParsedForgeFqbn> assemble(std::string_view package, std::string_view architecture,
                                        std::string_view board, std::string_view trimmed,
                                        const std::optional<std::vector<engine::fqbn::MenuOption>>& written) {
    ParsedForgeFqbn parsed;
    parsed.platform = std::string(package) + ":" + std::string(architecture);
    parsed.base = parsed.platform + ":" + std::string(board);
    parsed.trimmed = std::string(trimmed);
    parsed.canonical = parsed.base;
    if (!written) {
        return parsed;
    }
    const auto options = sorted_options(*written);
    if (!options) {
        return std::nullopt;
    }
    for (std::size_t index = 0; index < options->size(); ++index) {
        parsed.canonical += index == 0 ? ":" : ",";
        parsed.canonical += (*options)[index].key + "=" + (*options)[index].value;
    }
    return parsed;
}

}  // namespace

// Text that is not valid UTF-8 is refused as well.
bool is_forge_fqbn_token(std::string_view text) {
    return !text.empty() && text.find_first_of(":,=") == std::string_view::npos &&
           text::is_valid_utf8(text) && !text::contains_white_space(text);
}

std::optional<ParsedForgeFqbn> parse_forge_fqbn(std::string_view fqbn) {
    const std::string_view trimmed = text::trim_white_space(fqbn);
    std::string_view parts[3];
    std::string_view rest = trimmed;
    for (std::string_view& part : parts) {
        const std::size_t colon = rest.find(':');
        // Without a colon the token takes all that is left. After the third token, rest holds the
        // uncut option text.
        part = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        if (!is_forge_fqbn_token(part)) {
            return std::nullopt;
        }
        // Only the board, the third token, may end the text without a colon.
        if (colon == std::string_view::npos && &part != &parts[2]) {
            return std::nullopt;
        }
    }
    // An empty rest alone cannot tell "arduino:avr:uno" from "arduino:avr:uno:". The 2 counts the
    // colons between the tokens: the first text has 7+3+3+2 = 15 characters and no section, the
    // second has 16 and is refused for its empty section.
    const bool has_section = trimmed.size() > parts[0].size() + parts[1].size() + parts[2].size() + 2;
    if (has_section && rest.empty()) {
        return std::nullopt;
    }
    return assemble(parts[0], parts[1], parts[2], trimmed,
                    has_section ? std::optional(engine::fqbn::menu_options_of(rest)) : std::nullopt);
}

std::optional<ParsedForgeFqbn> parse_forge_fqbn(const engine::fqbn::BoardTarget& board) {
    // The three tokens are taken as the board holds them, so only the options can cause a refusal
    // here.
    return assemble(board.package(), board.architecture(), board.board_id(), board.text(),
                    board.options() ? std::optional(engine::fqbn::menu_options(board)) : std::nullopt);
}

bool is_forge_sha256_hex(std::string_view text) {
    return hash::is_sha256_hex(text::trim_white_space(text));
}

}  // namespace zarn::app::forge
