#include "engine/uploader/speed_retry.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "base/regex/regex.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::uploader {

namespace {

constexpr std::array k_retry_boards{"esp32", "esp32s2", "esp32s3", "esp32c3", "esp32c5", "esp32c6"};

const regex::Regex& baud_pattern() {
    static const regex::Regex pattern =
        *regex::Regex::compile(R"((?i)(?:--baud|changing\s+baud\s+rate\s+to)\s+["']?(\d+))");
    return pattern;
}

bool is_blank_item(std::string_view item) {
    return std::ranges::all_of(item, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

std::optional<std::string> fqbn_with_upload_speed(std::string_view fqbn, std::string_view speed) {
    const std::vector<std::string_view> parts = text::split_at_most(fqbn, ':', 4);
    if (parts.size() < 3) {
        return std::nullopt;
    }
    std::vector<std::string> items;
    if (parts.size() == 4) {
        for (const std::string_view item : text::split_all(parts[3], ',')) {
            if (!is_blank_item(item)) {
                items.emplace_back(item);
            }
        }
    }
    const std::string replacement = "UploadSpeed=" + std::string(speed);
    const auto existing = std::ranges::find_if(items, [](const std::string& item) {
        const std::size_t equals = item.find('=');
        return equals != std::string::npos &&
               text::to_ascii_lowercase(item.substr(0, equals)) == "uploadspeed";
    });
    if (existing != items.end()) {
        *existing = replacement;
    } else {
        items.push_back(replacement);
    }
    std::string result =
        std::string(parts[0]) + ":" + std::string(parts[1]) + ":" + std::string(parts[2]) + ":";
    for (std::size_t i = 0; i < items.size(); ++i) {
        result += (i == 0 ? "" : ",") + items[i];
    }
    return result;
}

std::optional<std::pair<std::string, std::uint32_t>> parse_baud_retry_speed(std::string_view fqbn,
                                                                            std::string_view failure_text) {
    const std::vector<std::string_view> parts = text::split_at_most(fqbn, ':', 4);
    if (parts.size() < 3 || parts[0] != "esp32" || parts[1] != "esp32" ||
        std::ranges::find(k_retry_boards, parts[2]) == k_retry_boards.end()) {
        return std::nullopt;
    }
    if (text::to_ascii_lowercase(failure_text).find("write timeout") == std::string::npos) {
        return std::nullopt;
    }
    const auto matches = baud_pattern().find_all(failure_text);
    std::optional<std::uint32_t> failed;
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
    const std::uint32_t retry = *failed > 512'000 ? 512'000 : *failed > 256'000 ? 256'000 : 115'200;
    auto retry_fqbn = fqbn_with_upload_speed(fqbn, std::to_string(retry));
    if (!retry_fqbn) {
        return std::nullopt;
    }
    return std::pair{std::move(*retry_fqbn), retry};
}

}  // namespace zarn::engine::uploader
