#include "engine/uploader/esp32_flash.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "base/regex/regex.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/sysroot/version_text.hpp"
#include "engine/uploader/error_context.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::uploader {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t k_mebibyte = 1'048'576;

bool is_ascii_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::vector<std::string_view> blank_separated(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_ascii_blank(text[at])) {
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && !is_ascii_blank(text[at])) {
            ++at;
        }
        if (at > start) {
            words.push_back(text.substr(start, at - start));
        }
    }
    return words;
}

std::string_view strip_any(std::string_view text, std::string_view characters) {
    while (!text.empty() && characters.find(text.front()) != std::string_view::npos) {
        text.remove_prefix(1);
    }
    while (!text.empty() && characters.find(text.back()) != std::string_view::npos) {
        text.remove_suffix(1);
    }
    return text;
}

// Lines split at line feeds, a carriage return before one dropped, each trimmed.
std::vector<std::string_view> report_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::string_view line : text::split_all(text, '\n')) {
        lines.push_back(text::trim_white_space(line));
    }
    return lines;
}

const regex::Regex& capacity_prefix_pattern() {
    static const regex::Regex pattern = *regex::Regex::compile(
        R"((?ix)^\s*[:=,;()\-]*\s*(?P<amount>(?:[0-9]+(?:\.[0-9]+)?|\.[0-9]+))\s*(?P<unit>g(?:i?b)?|m(?:i?b)?|k(?:i?b)?)(?:\b|$))");
    return pattern;
}

// A build's flash_args is a short text; anything past 16 MiB is not one.
constexpr std::size_t k_flash_args_limit = 16 * 1024 * 1024;

Result<std::string> read_text(const fs::path& path) {
    auto text = platform::fs::read_regular_file_bounded(path, k_flash_args_limit);
    if (!text) {
        return std::unexpected(read_file_error(path, std::move(text.error())));
    }
    return std::move(*text);
}

// flash_args words: blank-separated, quoted parts kept together and their quote characters dropped.
std::vector<std::string> flash_args_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::optional<std::string> token;
    char quote = 0;
    for (const char c : text) {
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else {
                token->push_back(c);
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            token.emplace(token.value_or(""));
        } else if (is_ascii_blank(c)) {
            if (token) {
                tokens.push_back(std::move(*token));
                token.reset();
            }
        } else {
            token.emplace(token.value_or("")).push_back(c);
        }
    }
    if (token) {
        tokens.push_back(std::move(*token));
    }
    return tokens;
}

std::optional<std::uint64_t> flash_address(std::string_view token) {
    token = strip_any(token, ",'\"");
    if (token.size() < 3 || token[0] != '0' || (token[1] != 'x' && token[1] != 'X')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const char* end = token.data() + token.size();
    const auto [stop, error] = std::from_chars(token.data() + 2, end, value, 16);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// An FQBN part used as a folder name: one plain name, never a path.
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
    const auto look = platform::fs::disk::entry(path, platform::fs::disk::Links::follow);
    return look.kind == platform::fs::disk::Kind::file ? std::optional(look.size) : std::nullopt;
}

}  // namespace

std::string normalize_report_key(std::string_view text) {
    std::string key;
    for (const std::string_view word : blank_separated(text)) {
        key += (key.empty() ? "" : " ") + text::to_ascii_lowercase(word);
    }
    return key;
}

std::optional<std::string> clean_probe_token(std::string_view text) {
    text = text::trim_white_space(text);
    while (!text.empty() && (text.front() == '(' || text.front() == ':' || text.front() == '=')) {
        text.remove_prefix(1);
    }
    const std::size_t end =
        std::ranges::find_if(text,
                             [](char c) { return is_ascii_blank(c) || c == ',' || c == ')' || c == ';'; }) -
        text.begin();
    const std::string_view token = strip_any(text.substr(0, end), "(),;");
    const bool allowed = std::ranges::all_of(
        token, [](char c) { return text::is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_'; });
    if (token.empty() || token.size() > 64 || !allowed) {
        return std::nullopt;
    }
    return std::string(token);
}

std::optional<std::string> normalize_probe_mac(std::string_view text) {
    text = text::trim_white_space(text);
    const bool colons = text.find(':') != std::string_view::npos;
    const bool dashes = text.find('-') != std::string_view::npos;
    if (colons == dashes) {
        return std::nullopt;
    }
    const std::vector<std::string_view> parts = text::split_all(text, colons ? ':' : '-');
    if (parts.size() != 6) {
        return std::nullopt;
    }
    std::string mac;
    for (const std::string_view part : parts) {
        if (part.size() != 2 ||
            !std::ranges::all_of(part, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
            return std::nullopt;
        }
        mac += (mac.empty() ? "" : ":") + text::to_ascii_lowercase(part);
    }
    return mac;
}

std::optional<std::uint64_t> parse_capacity_amount(std::string_view text) {
    std::string compact;
    for (const char c : text::trim_white_space(text)) {
        if (c != ' ') {
            compact.push_back(c);
        }
    }
    const std::size_t number_end =
        std::ranges::find_if(
            compact, [](char c) { return !std::isdigit(static_cast<unsigned char>(c)) && c != '.'; }) -
        compact.begin();
    double number = 0;
    const auto [stop, error] = std::from_chars(compact.data(), compact.data() + number_end, number);
    if (number_end == 0 || error != std::errc() || stop != compact.data() + number_end) {
        return std::nullopt;
    }
    const std::string unit = text::to_ascii_lowercase(std::string_view(compact).substr(number_end));
    double scale = 0;
    if (unit == "g" || unit == "gb" || unit == "gib") {
        scale = 1073741824.0;
    } else if (unit == "m" || unit == "mb" || unit == "mib") {
        scale = 1048576.0;
    } else if (unit == "k" || unit == "kb" || unit == "kib") {
        scale = 1024.0;
    } else {
        return std::nullopt;
    }
    const double value = number * scale;
    constexpr double k_two_to_64 = 18446744073709551616.0;
    if (!(value > 0) || !std::isfinite(value) || value > k_two_to_64) {
        return std::nullopt;
    }
    const double rounded = std::round(value);
    return rounded >= k_two_to_64 ? std::numeric_limits<std::uint64_t>::max()
                                  : static_cast<std::uint64_t>(rounded);
}

std::optional<std::uint64_t> parse_capacity_prefix(std::string_view text) {
    const auto match = capacity_prefix_pattern().search(text);
    if (!match || !*match) {
        return std::nullopt;
    }
    return parse_capacity_amount(std::string(*(*match)->group(1)) + std::string(*(*match)->group(2)));
}

Esp32ProbeReport parse_esp32_probe_report(std::string_view text) {
    Esp32ProbeReport report;
    std::optional<std::string> base_mac;
    for (const std::string_view line : report_lines(text)) {
        if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            const std::string key = normalize_report_key(line.substr(0, colon));
            const std::string_view value = text::trim_white_space(line.substr(colon + 1));
            if (key == "mac") {
                report.mac = normalize_probe_mac(value);
            } else if (key == "base mac") {
                base_mac = normalize_probe_mac(value);
            } else if (key == "revision") {
                report.revision = clean_probe_token(value);
            } else if (key == "chip type") {
                report.chip = clean_probe_token(value);
            } else if (key == "flash size" || key == "detected flash size") {
                if (const auto bytes = parse_capacity_prefix(value)) {
                    report.flash_bytes = bytes;
                    report.evidence.emplace_back(line);
                }
                continue;
            }
        }
        const std::vector<std::string_view> words = blank_separated(line);
        if (words.size() >= 3 && text::to_ascii_lowercase(words[0]) == "chip" &&
            text::to_ascii_lowercase(words[1]) == "is") {
            report.chip = clean_probe_token(words[2]);
        }
        const std::string lower = text::to_ascii_lowercase(line);
        if (const std::size_t at = lower.find("revision"); !report.revision && at != std::string::npos) {
            report.revision = clean_probe_token(line.substr(at + 8));
        }
        if (const std::size_t at = lower.find("embedded psram"); at != std::string::npos) {
            if (const auto bytes = parse_capacity_prefix(line.substr(at + 14))) {
                report.psram_bytes = bytes;
                report.evidence.emplace_back(line);
            }
        }
    }
    if (!report.mac) {
        report.mac = std::move(base_mac);
    }
    return report;
}

std::string flash_segment_name(std::string_view file_name) {
    const std::string lower = text::to_ascii_lowercase(file_name);
    const auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    if (has("bootloader") || has("boot_app")) {
        return "引导";
    }
    if (has("partition")) {
        return "分区";
    }
    if (has("spiffs") || has("littlefs") || has("fatfs") || has("ffat") || has("filesystem") ||
        has(".fat.")) {
        return "文件系统";
    }
    return lower.ends_with(".bin") ? "应用" : "地址";
}

std::optional<std::uint64_t> flash_image_size(const fs::path& toolchain_root, const fs::path& build_folder,
                                              const fqbn::BoardTarget& board, const fs::path& image) {
    if (auto size = regular_file_size(image.is_absolute() ? image : build_folder / image)) {
        return size;
    }
    if (!image.has_filename()) {
        return std::nullopt;
    }
    // The target's tokens are plain names: they cannot leave the packages folder.
    const fs::path cores = toolchain_root / "packages" / board.package() / "hardware" / board.architecture();
    std::vector<std::string> versions;
    if (auto listed = platform::fs::folder_entries(cores)) {
        for (const platform::fs::FolderEntry& entry : *listed) {
            versions.push_back(entry.path.filename().string());
        }
    }
    sysroot::sort_version_texts(versions);
    for (auto version = versions.rbegin(); version != versions.rend(); ++version) {
        if (auto size = regular_file_size(cores / *version / "tools" / "partitions" / image.filename())) {
            return size;
        }
    }
    return std::nullopt;
}

Result<std::vector<UploadFlashSegment>> read_flash_args(const fs::path& toolchain_root,
                                                        const fs::path& build_folder,
                                                        const fqbn::BoardTarget& board) {
    const std::string text = ZARN_TRY(read_text(build_folder / "flash_args"));
    const std::vector<std::string> tokens = flash_args_tokens(text);
    std::map<std::uint64_t, std::string> pairs;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto address = flash_address(tokens[i]);
        if (!address || i + 1 == tokens.size()) {
            continue;
        }
        const std::string_view image = text::trim_white_space(tokens[i + 1]);
        if (image.empty() || image.front() == '-') {
            continue;
        }
        pairs[*address] = std::string(image);
        ++i;
    }
    if (pairs.empty()) {
        return fail("flash_args contains no address/image pairs");
    }
    std::vector<UploadFlashSegment> segments;
    for (const auto& [address, image] : pairs) {
        const fs::path path(image);
        const std::string name = path.filename().string();
        UploadFlashSegment segment;
        segment.file_name = name.empty() || !text::is_valid_utf8(name) ? image : name;
        segment.name = flash_segment_name(segment.file_name);
        segment.address = address;
        const auto size = flash_image_size(toolchain_root, build_folder, board, path);
        segment.size = size.value_or(1);
        segment.size_known = size.has_value();
        segments.push_back(std::move(segment));
    }
    return segments;
}

Result<std::optional<ResolvedFlashSize>> read_resolved_flash_size(const fs::path& build_folder) {
    const fs::path path = build_folder / "flash_args";
    if (!platform::fs::disk::is_file(path)) {
        return std::nullopt;
    }
    const std::string text = ZARN_TRY(read_text(path));
    const std::vector<std::string_view> words = blank_separated(text);
    std::optional<std::string_view> value;
    for (std::size_t i = 0; i < words.size() && !value; ++i) {
        for (const std::string_view option : {"--flash-size", "--flash_size"}) {
            if (words[i].starts_with(option) && words[i].size() > option.size() &&
                words[i][option.size()] == '=') {
                value = words[i].substr(option.size() + 1);
            } else if (words[i] == option && i + 1 < words.size()) {
                value = words[i + 1];
            }
        }
    }
    if (!value) {
        return std::nullopt;
    }
    const std::string_view size_text = strip_any(*value, "'\"");
    const auto bytes = parse_capacity_amount(size_text);
    if (!bytes) {
        return std::nullopt;
    }
    return ResolvedFlashSize{std::string(size_text), *bytes};
}

std::string format_flash_size(std::uint64_t bytes) {
    return bytes % k_mebibyte == 0 ? fmt::format("{}MB", bytes / k_mebibyte) : fmt::format("{} bytes", bytes);
}

Result<bool> physical_flash_mismatch(std::string_view configured_text, std::uint64_t configured,
                                     std::uint64_t physical) {
    if (physical >= configured) {
        return physical > configured;
    }
    return fail(
        "Physical Flash mismatch: configured/resolved {} ({}) exceeds detected {}; upload blocked before "
        "writing Flash",
        configured_text, format_flash_size(configured), format_flash_size(physical));
}

}  // namespace zarn::engine::uploader
