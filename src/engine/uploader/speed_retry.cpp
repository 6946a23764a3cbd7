/*
 * Decides whether a failed upload is worth repeating more slowly and builds the board name for
 * that attempt. The board, the kind of failure and the speeds found in the text are checked in
 * turn, and the first check that fails means no retry. The chosen speed is then written into the
 * board's options.
 */
#include "engine/uploader/speed_retry.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "base/regex/regex.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/menu_options.hpp"

namespace zarn::engine::uploader {

namespace {

constexpr std::array k_retry_boards{"esp32", "esp32s2", "esp32s3", "esp32c3", "esp32c5", "esp32c6"};

// Compiled on the first call and then reused. Whitespace must follow the keyword, so
// "--baud=921600" does not match; an opening quote is skipped and group 1 holds the digits alone.
const regex::Regex& baud_pattern() {
    static const regex::Regex pattern =
        *regex::Regex::compile(R"((?i)(?:--baud|changing\s+baud\s+rate\s+to)\s+["']?(\d+))");
    return pattern;
}

}  // namespace

std::string fqbn_with_upload_speed(const fqbn::BoardTarget& board, std::string_view speed) {
    const std::string replacement = "UploadSpeed=" + std::string(speed);
    std::vector<std::string_view> items;
    bool replaced = false;
    for (const fqbn::MenuOption& option : fqbn::menu_options(board)) {
        if (option.item.empty()) {
            continue;
        }
        const bool speed_option = option.value && text::to_ascii_lowercase(option.key) == "uploadspeed";
        // Only the first speed option is replaced, in its place; later duplicates stay as they
        // are. The list holds views, so `replacement` must live until the join below.
        items.push_back(speed_option && !replaced ? std::string_view(replacement) : option.item);
        replaced = replaced || speed_option;
    }
    if (!replaced) {
        items.push_back(replacement);
    }
    return fmt::format("{}:{}", board.base(), fmt::join(items, ","));
}

std::optional<std::pair<std::string, std::uint32_t>> parse_baud_retry_speed(const fqbn::BoardTarget& board,
                                                                            std::string_view failure_text) {
    if (!board.is_esp32() || std::ranges::find(k_retry_boards, board.board_id()) == k_retry_boards.end()) {
        return std::nullopt;
    }
    if (text::to_ascii_lowercase(failure_text).find("write timeout") == std::string::npos) {
        return std::nullopt;
    }
    const auto matches = baud_pattern().find_all(failure_text);
    std::optional<std::uint32_t> failed;
    // A failed search counts as no matches and so leads to no retry.
    for (const regex::Match& match : matches ? *matches : std::vector<regex::Match>{}) {
        const std::string_view digits = *match.group(1);
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc() && end == digits.data() + digits.size()) {
            failed = std::max(failed.value_or(0), value);
        }
    }
    if (!failed || *failed <= 115'200) {
        return std::nullopt;
    }
    // The strict comparisons keep the retry below the failed speed: 460800 gives 256000, while
    // exactly 256000 gives 115200.
    const std::uint32_t retry = *failed > 512'000 ? 512'000 : *failed > 256'000 ? 256'000 : 115'200;
    return std::pair{fqbn_with_upload_speed(board, std::to_string(retry)), retry};
}

}  // namespace zarn::engine::uploader
