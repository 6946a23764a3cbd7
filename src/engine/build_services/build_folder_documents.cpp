#include "engine/build_services/build_folder_documents.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <limits>
#include <system_error>
#include <tuple>

#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::build_services {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_max_build_options_bytes = 16 * 1024 * 1024;

std::optional<json::Value> read_build_options(const fs::path& build_folder) {
    const auto text = platform::fs::read_regular_file_bounded(build_folder / k_build_options_file_name,
                                                              k_max_build_options_bytes);
    if (!text) {
        return std::nullopt;
    }
    auto value = json::parse(*text, json::Utf8Check::strings_taken);
    if (!value || value->kind() != json::Kind::object) {
        return std::nullopt;
    }
    return std::move(*value);
}

const std::string* string_member(const json::Value& document, std::string_view key) {
    const json::Value* member = document.as_object().find(key);
    return member && member->kind() == json::Kind::string ? &member->as_string() : nullptr;
}

// The trimmed, non-empty comma-separated pieces of a text.
std::vector<std::string> list_items(std::string_view text) {
    std::vector<std::string> items;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text::trim_white_space(text.substr(0, comma));
        if (!item.empty()) {
            items.emplace_back(item);
        }
        if (comma == std::string_view::npos) {
            return items;
        }
        text.remove_prefix(comma + 1);
    }
}

// A plain file of at least one byte, itself no link.
std::optional<std::uint64_t> plain_file_size(const fs::path& path) {
    const auto status = platform::fs::stat_no_follow(path);
    if (!status || !S_ISREG(status->st_mode) || status->st_size <= 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status->st_size);
}

// The decimal numbers of a version folder's name; runs beyond 64 bits are skipped.
std::vector<std::uint64_t> version_numbers(std::string_view name) {
    std::vector<std::uint64_t> numbers;
    for (std::size_t position = 0; position < name.size();) {
        if (name[position] < '0' || name[position] > '9') {
            ++position;
            continue;
        }
        std::uint64_t value = 0;
        bool overflow = false;
        for (; position < name.size() && name[position] >= '0' && name[position] <= '9'; ++position) {
            overflow =
                overflow || __builtin_mul_overflow(value, 10u, &value) ||
                __builtin_add_overflow(value, static_cast<std::uint64_t>(name[position] - '0'), &value);
        }
        if (!overflow) {
            numbers.push_back(value);
        }
    }
    return numbers;
}

}  // namespace

void push_unique_path(std::vector<fs::path>& paths, const fs::path& path) {
    if (std::ranges::find(paths, path) == paths.end()) {
        paths.push_back(path);
    }
}

std::vector<fs::path> read_build_options_folders(const fs::path& build_folder,
                                                 const std::optional<fs::path>& root) {
    std::vector<fs::path> candidates;
    if (root) {
        candidates.push_back(*root / "sketchbook" / "libraries");
    }
    if (const auto document = read_build_options(build_folder)) {
        if (const std::string* hardware = string_member(*document, "hardwareFolders")) {
            for (const std::string& folder : list_items(*hardware)) {
                candidates.push_back(fs::path(folder) / "libraries");
            }
        }
        if (const std::string* others = string_member(*document, "otherLibrariesFolders")) {
            for (const std::string& folder : list_items(*others)) {
                candidates.emplace_back(folder);
            }
        }
    }
    std::vector<fs::path> folders;
    std::vector<std::string> seen;
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        std::string key = path_text::to_forward_slash_path(candidate);
        if (!fs::is_directory(candidate, error) || std::ranges::find(seen, key) != seen.end()) {
            continue;
        }
        seen.push_back(std::move(key));
        folders.push_back(candidate);
    }
    return folders;
}

void normalize_build_options_json(const fs::path& build_folder) {
    auto document = read_build_options(build_folder);
    if (!document) {
        return;
    }
    const std::string* others = string_member(*document, "otherLibrariesFolders");
    if (others == nullptr) {
        return;
    }
    const std::string* additional = string_member(*document, "additionalFiles");
    const std::string current = additional ? *additional : std::string();
    const std::vector<std::string> template_items =
        list_items(std::string_view(current).substr(0, current.find(',')));
    if (template_items.empty()) {
        return;
    }
    std::size_t count = 0;
    for (const std::string& folder : list_items(*others)) {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            std::error_code status_error;
            count += fs::is_directory(it->path(), status_error) ? 1 : 0;
        }
    }
    if (count == 0) {
        return;
    }
    std::string repeated;
    for (std::size_t index = 0; index < count; ++index) {
        repeated += (index == 0 ? "" : ",") + template_items.front();
    }
    if (repeated == current) {
        return;
    }
    document->as_object().set("additionalFiles", json::Value(std::move(repeated)));
    (void)platform::fs::write_file_atomically(build_folder / k_build_options_file_name,
                                              json::write(*document, json::Layout::pretty_sorted));
}

FlashImageAvailability flash_image_available(const fs::path& root, const fs::path& build_folder,
                                             std::string_view fqbn, std::string_view image) {
    fs::path path{std::string(image)};
    if (path.is_relative()) {
        path = build_folder / path;
    }
    if (const auto size = plain_file_size(path)) {
        return {true, *size};
    }
    const std::size_t first = fqbn.find(':');
    const std::size_t second = first == std::string_view::npos ? first : fqbn.find(':', first + 1);
    const fs::path name = path.filename();
    if (name.empty() || first == std::string_view::npos || second == std::string_view::npos) {
        return {};
    }
    const fs::path platforms = root / "packages" / std::string(fqbn.substr(0, first)) / "hardware" /
                               std::string(fqbn.substr(first + 1, second - first - 1));
    using Key = std::tuple<std::vector<std::uint64_t>, std::string, fs::path>;
    std::optional<Key> best;
    std::error_code error;
    for (fs::directory_iterator it(platforms, error), end; !error && it != end; it.increment(error)) {
        std::error_code status_error;
        const fs::path candidate = it->path() / "tools" / "partitions" / name;
        if (!it->is_directory(status_error) || !fs::is_regular_file(candidate, status_error)) {
            continue;
        }
        Key key{version_numbers(it->path().filename().string()), it->path().filename().string(), candidate};
        if (!best || key > *best) {
            best = std::move(key);
        }
    }
    if (!best) {
        return {};
    }
    const auto size = plain_file_size(std::get<2>(*best));
    return size ? FlashImageAvailability{true, *size} : FlashImageAvailability{};
}

std::string_view flash_image_role_label(std::string_view file_name) {
    const std::string name = text::to_ascii_lowercase(file_name);
    const auto holds = [&](std::initializer_list<std::string_view> parts) {
        return std::ranges::any_of(
            parts, [&](std::string_view part) { return name.find(part) != std::string::npos; });
    };
    if (holds({"bootloader", "boot_app"})) {
        return "引导";
    }
    if (holds({"partition"})) {
        return "分区";
    }
    if (holds({"spiffs", "littlefs", "fatfs", "ffat", "filesystem", ".fat."})) {
        return "文件系统";
    }
    return name.ends_with(".bin") ? "应用" : "地址";
}

std::vector<FlashImageEntry> build_flash_image_list(std::map<std::uint64_t, std::string> pairs,
                                                    const fs::path& root, const fs::path& build_folder,
                                                    std::string_view fqbn) {
    std::vector<FlashImageEntry> entries;
    for (auto& [address, image] : pairs) {
        const FlashImageAvailability availability = flash_image_available(root, build_folder, fqbn, image);
        const fs::path image_path{image};
        const bool named = image_path.has_filename() && image_path.filename() != "..";
        std::string name = named ? image_path.filename().string() : std::move(image);
        const std::string_view role = flash_image_role_label(name);
        entries.push_back(FlashImageEntry{std::move(name), role, address,
                                          availability.available ? availability.size : 1,
                                          availability.available});
    }
    return entries;
}

}  // namespace zarn::engine::build_services
