/*
 * Builds the strict form of a board from two sources, a raw text or an already decoded
 * `BoardTarget`. Both paths end in `assemble`, which sorts and checks the options and joins the
 * canonical text, so the two cannot drift apart in their option rules. The tokens before the
 * options are checked only on the raw path.
 */
#include "engine/fqbn/forge_board_text.hpp"

#include <algorithm>
#include <ranges>
#include <tuple>
#include <vector>

#include "base/text/utf8.hpp"
#include "engine/fqbn/menu_options.hpp"
#include "engine/fqbn/written_fqbn.hpp"

namespace zarn::engine::fqbn {
namespace {

// `key` and `value` only borrow their characters, so the board text must outlive the sorted list;
// `folded_key` owns its lower-cased copy.
struct ForgeOption {
    std::string_view key;
    std::string_view value;
    std::string folded_key;
};

// One bad item refuses the whole list: a missing "=", an empty half, or a second "=" in the value.
std::optional<std::vector<ForgeOption>> sorted_options(const std::vector<MenuOption>& written) {
    std::vector<ForgeOption> options;
    for (const MenuOption& option : written) {
        if (!option.value || !is_forge_board_token(option.key) || !is_forge_board_token(*option.value)) {
            return std::nullopt;
        }
        options.push_back({option.key, *option.value, text::to_ascii_lowercase(option.key)});
    }
    // Sorting by the folded key brings keys that differ only in ASCII case together, which the
    // search for neighbours below depends on.
    std::ranges::sort(options, [](const ForgeOption& a, const ForgeOption& b) {
        return std::tie(a.folded_key, a.value) < std::tie(b.folded_key, b.value);
    });
    const auto repeated = std::ranges::adjacent_find(
        options, [](const ForgeOption& a, const ForgeOption& b) { return a.folded_key == b.folded_key; });
    if (repeated != options.end()) {
        return std::nullopt;
    }
    return options;
}

// The Forge form of three tokens, the trimmed text and the options (none without an option section).
std::optional<ForgeBoardText> assemble(std::string_view package, std::string_view architecture,
                                       std::string_view board, std::string_view trimmed,
                                       const std::optional<std::vector<MenuOption>>& written) {
    ForgeBoardText parsed;
    parsed.trimmed = std::string(trimmed);
    parsed.package = std::string(package);
    parsed.architecture = std::string(architecture);
    parsed.platform = parsed.package + ":" + parsed.architecture;
    parsed.base = parsed.platform + ":" + std::string(board);
    parsed.canonical = parsed.base;
    if (!written) {
        return parsed;
    }
    const auto options = sorted_options(*written);
    if (!options) {
        return std::nullopt;
    }
    // The key is written as it was spelled, only its place comes from the folded one:
    // "CPU=x,baud=1" becomes ":baud=1,CPU=x".
    for (std::size_t index = 0; index < options->size(); ++index) {
        parsed.canonical += index == 0 ? ":" : ",";
        parsed.canonical += std::string((*options)[index].key) + "=" + std::string((*options)[index].value);
    }
    return parsed;
}

}  // namespace

bool is_forge_board_token(std::string_view text) {
    return !text.empty() && text.find_first_of(":,=") == std::string_view::npos &&
           text::is_valid_utf8(text) && !text::contains_white_space(text);
}

std::optional<ForgeBoardText> read_forge_board_text(std::string_view text) {
    const std::string_view trimmed = text::trim_white_space(text);
    const WrittenFqbn written(trimmed);
    // The tokens are taken as they stand, so white space next to an inner ":" refuses the text,
    // while that at its ends is already trimmed.
    if (!written.has_board_fields() ||
        !std::ranges::all_of(written.fields() | std::views::take(3), is_forge_board_token)) {
        return std::nullopt;
    }
    const auto options = written.options();
    // An option section without options is refused, not read as a board that has none.
    if (options && options->empty()) {
        return std::nullopt;
    }
    return assemble(written.field(0), written.field(1), written.field(2), trimmed,
                    options ? std::optional(menu_options_of(*options)) : std::nullopt);
}

std::optional<ForgeBoardText> forge_board_text(const BoardTarget& board) {
    return assemble(board.package(), board.architecture(), board.board_id(), board.text(),
                    board.options() ? std::optional(menu_options(board)) : std::nullopt);
}

}  // namespace zarn::engine::fqbn
