#include "engine/board_options/option_matrix.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/fqbn/menu_options.hpp"
#include "engine/fqbn/written_fqbn.hpp"
#include "engine/sysroot/version_folders.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::board_options {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_max_boards_file_bytes = 16 * 1024 * 1024;

bool is_safe_text(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return text::is_ascii_alphanumeric(c) || c == '.' || c == '_' || c == '-';
    });
}

// Adds the board's menu values of one boards file; true when the file declares the board.
bool add_board_menus(std::string_view text, const std::string& name_key, const std::string& menu_prefix,
                     BoardOptionMatrix& matrix) {
    bool declared = false;
    for (std::string_view line : text::split_all(text, '\n')) {
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = text::trim_white_space(line);
        const std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = text::trim_white_space(line.substr(0, equals));
        if (key == name_key) {
            declared = true;
        }
        if (!key.starts_with(menu_prefix)) {
            continue;
        }
        const std::string_view rest = key.substr(menu_prefix.size());
        const std::size_t first_dot = rest.find('.');
        if (first_dot == std::string_view::npos) {
            continue;
        }
        const std::string_view menu = rest.substr(0, first_dot);
        const std::string_view value =
            rest.substr(first_dot + 1, rest.find('.', first_dot + 1) - first_dot - 1);
        if (is_safe_text(menu) && is_safe_text(value)) {
            matrix[std::string(menu)].insert(std::string(value));
        }
    }
    return declared;
}

// The matrix of a board named by tokens that can name folders.
std::optional<BoardOptionMatrix> load_board_tokens_matrix(const fs::path& toolchain_root,
                                                          std::string_view package,
                                                          std::string_view architecture,
                                                          std::string_view board) {
    const auto platform_folder =
        sysroot::newest_version_folder(toolchain_root / "packages" / package / "hardware" / architecture);
    if (!platform_folder) {
        return std::nullopt;
    }
    const std::string name_key = fmt::format("{}.name", board);
    const std::string menu_prefix = fmt::format("{}.menu.", board);
    BoardOptionMatrix matrix;
    bool declared = false;
    for (const char* file : {"boards.txt", "boards.local.txt"}) {
        const auto text =
            platform::fs::read_regular_file_bounded(*platform_folder / file, k_max_boards_file_bytes);
        if (text && text::is_valid_utf8(*text)) {
            declared = add_board_menus(*text, name_key, menu_prefix, matrix) || declared;
        }
    }
    return declared ? std::optional(std::move(matrix)) : std::nullopt;
}

// The selections of `option_text` the matrix advertises, none for no options, or the refusal naming
// `base_fqbn`.
Result<std::map<std::string, std::string>> accepted_board_options(
    std::string_view base_fqbn, const std::optional<std::string>& option_text,
    const std::optional<BoardOptionMatrix>& matrix) {
    if (!option_text) {
        return {};
    }
    std::string_view options = text::trim_white_space(*option_text);
    if (options.find_first_not_of(':') == std::string_view::npos) {
        return {};
    }
    if (!matrix) {
        return fail(
            "Board configuration validation unavailable for {}. Rejected explicit options: {}. Refusing to "
            "fall back to board defaults.",
            base_fqbn, *option_text);
    }
    options.remove_prefix(options.find_first_not_of(':'));
    std::map<std::string, std::string> accepted;
    std::vector<std::string_view> rejected;
    for (const fqbn::MenuOption& option : fqbn::menu_options_of(options)) {
        // Blanks around an item, its key and its value are the option text's own padding.
        const std::string_view piece = text::trim_white_space(option.item);
        if (piece.empty()) {
            continue;
        }
        const std::string_view key = option.value ? text::trim_white_space(option.key) : std::string_view();
        const std::string_view value =
            option.value ? text::trim_white_space(*option.value) : std::string_view();
        const auto menu = matrix->find(std::string(key));
        if (!is_safe_text(key) || !is_safe_text(value) || menu == matrix->end() ||
            !menu->second.contains(std::string(value))) {
            rejected.push_back(piece);
            continue;
        }
        accepted.insert_or_assign(std::string(key), std::string(value));
    }
    if (!rejected.empty()) {
        return fail(
            "Board configuration rejected for {}: {}. The installed core does not advertise these key/value "
            "selections; refusing to fall back to board defaults.",
            base_fqbn, fmt::join(rejected, ", "));
    }
    if (accepted.empty()) {
        return fail("Board configuration rejected for {}: {}. Refusing to fall back to board defaults.",
                    base_fqbn, *option_text);
    }
    return accepted;
}

}  // namespace

std::optional<BoardOptionMatrix> load_board_option_matrix(const fs::path& toolchain_root,
                                                          std::string_view base_fqbn) {
    const fqbn::WrittenFqbn board(base_fqbn);
    if (board.fields().size() != 3 || std::ranges::any_of(board.fields(), [](std::string_view field) {
            return field.empty() || field == "." || field == "..";
        })) {
        return std::nullopt;
    }
    return load_board_tokens_matrix(toolchain_root, board.field(0), board.field(1), board.field(2));
}

std::optional<BoardOptionMatrix> load_board_option_matrix(const fs::path& toolchain_root,
                                                          const fqbn::BoardTarget& board) {
    return load_board_tokens_matrix(toolchain_root, board.package(), board.architecture(), board.board_id());
}

Result<std::string> validate_board_configuration(std::string_view base_fqbn,
                                                 const std::optional<std::string>& option_text,
                                                 const std::optional<BoardOptionMatrix>& matrix) {
    const std::map<std::string, std::string> accepted =
        ZARN_TRY(accepted_board_options(base_fqbn, option_text, matrix));
    if (accepted.empty()) {
        return std::string(base_fqbn);
    }
    std::vector<std::string> pairs;
    for (const auto& [key, value] : accepted) {
        pairs.push_back(key + "=" + value);
    }
    return fmt::format("{}:{}", base_fqbn, fmt::join(pairs, ","));
}

Result<fqbn::BoardTarget> validate_board_configuration(const fqbn::BoardTarget& board,
                                                       const std::optional<BoardOptionMatrix>& matrix) {
    return board.with_options(ZARN_TRY(accepted_board_options(board.base(), board.options(), matrix)));
}

Result<void> validate_forge_board_configuration(std::string_view profile_name,
                                                const std::map<std::string, std::string>& profile_options,
                                                const BoardOptionMatrix& matrix) {
    std::vector<std::string_view> missing;
    std::vector<std::string_view> unknown;
    for (const auto& [menu, values] : matrix) {
        if (!profile_options.contains(menu)) {
            missing.push_back(menu);
        }
    }
    for (const auto& [menu, value] : profile_options) {
        if (!matrix.contains(menu)) {
            unknown.push_back(menu);
        }
    }
    if (missing.empty() && unknown.empty()) {
        return {};
    }
    const auto listed = [](const std::vector<std::string_view>& menus) {
        return menus.empty() ? std::string("none") : fmt::format("{}", fmt::join(menus, ", "));
    };
    return fail("Validation profile '{}' is not a complete installed menu suffix (missing: {}; unknown: {}).",
                profile_name, listed(missing), listed(unknown));
}

Result<fqbn::BoardTarget> preproof_compile_target_locally(const fs::path& toolchain_root,
                                                          const fqbn::BoardTextParts& requested,
                                                          const std::optional<std::string>& declared_fqbn) {
    fqbn::BoardTextParts declared;
    if (requested.is_fqbn) {
        declared = {requested.base, std::nullopt, true};
    } else if (declared_fqbn && !text::trim_white_space(*declared_fqbn).empty()) {
        // The FQBN a custom board's stored manifest declares, read here for the first time.
        declared = fqbn::split_fqbn_board_options(*declared_fqbn);
    } else {
        return fail("Compile target preproof skipped: no strictly local mapping for {}", requested.base);
    }
    ZARN_TRY(fqbn::validate_compile_target_fqbn(declared.base));

    std::optional<std::string> option_text = declared.options;
    if (requested.options) {
        option_text = option_text ? *option_text + "," + *requested.options : *requested.options;
    }
    const auto matrix = load_board_option_matrix(toolchain_root, declared.base);
    if (!matrix) {
        return fail(
            "Compile target preproof skipped: {} is not declared by local installed boards.txt metadata",
            declared.base);
    }
    const std::string full = ZARN_TRY(validate_board_configuration(declared.base, option_text, matrix));
    return fqbn::BoardTarget::decode(ZARN_TRY(fqbn::validate_compile_target_fqbn(full)));
}

}  // namespace zarn::engine::board_options
