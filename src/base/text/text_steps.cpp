/*
 * Stateless helpers that pick out, classify or join short texts. The two image-name checks share
 * one case-folding suffix test, and the functions returning strings hand back copies, so their
 * results do not depend on the lifetime of the input views.
 */
#include "base/text/text_steps.hpp"

#include <algorithm>

#include "base/text/utf8.hpp"

namespace zarn::text {

namespace {

bool is_numbered_argument_key(std::string_view text) {
    constexpr std::string_view k_prefix = "args";
    // A bare "args" must be refused here, because all_of is true for an empty range.
    if (!text.starts_with(k_prefix) || text.size() == k_prefix.size()) {
        return false;
    }
    return std::ranges::all_of(text.substr(k_prefix.size()), [](char c) { return c >= '0' && c <= '9'; });
}

bool ends_with_ascii_lowercase(std::string_view text, std::string_view lower_suffix) {
    // The size test has to come first: for a shorter text the subtraction would wrap and substr
    // would throw. The suffix itself must already be lower case.
    return text.size() >= lower_suffix.size() &&
           to_ascii_lowercase(text.substr(text.size() - lower_suffix.size())) == lower_suffix;
}

}  // namespace

std::optional<std::string> first_numbered_argument_key(std::span<const std::string> texts) {
    const auto found = std::ranges::find_if(texts, is_numbered_argument_key);
    if (found == texts.end()) {
        return std::nullopt;
    }
    return *found;
}

bool is_partition_table_image(std::string_view text) {
    return ends_with_ascii_lowercase(text, ".partitions.bin");
}

bool is_bootloader_image(std::string_view text) {
    return ends_with_ascii_lowercase(text, ".bootloader.bin");
}

std::optional<std::string> first_native_relink_line(std::string_view text) {
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t newline = text.find('\n', start);
        // On the last line newline is npos; the count is then still larger than what remains, and
        // substr cuts it to the end of the text.
        std::string_view line = text.substr(start, newline - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.find("NativeRelink") != std::string_view::npos) {
            return std::string(trim_white_space(line));
        }
        if (newline == std::string_view::npos) {
            break;
        }
        start = newline + 1;
    }
    return std::nullopt;
}

std::string option_pair_text(std::string_view name, std::string_view value) {
    std::string text;
    text.reserve(name.size() + 1 + value.size());
    text.append(name).append("=").append(value);
    return text;
}

}  // namespace zarn::text
