/*
 * Reads and updates build.options.json and fills partitions.csv in a build folder. The JSON
 * functions share one bounded loader that turns each failure into "no document", and each caller
 * chooses its own fallback: fewer folders, an error, or an untouched file. For partitions, board
 * properties become an ordered list of candidate paths, and only when none can be copied does a
 * search by similar name go through the platform's tables. Both routes end in the same copy
 * function with its plain-file check. No state is kept between calls.
 */
#include "engine/build_services/build_folder_documents.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/menu_options.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::build_services {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_max_build_options_bytes = 16 * 1024 * 1024;

// Callers cannot tell a missing file from a malformed one. A returned value is known to be an
// object, which the later `as_object()` call relies on.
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

// The trimmed, non-empty comma-separated pieces of a text.
std::vector<std::string> list_items(std::string_view text) {
    std::vector<std::string> items;
    // Without a further comma `find` gives npos, and `substr(0, npos)` takes the whole rest as the
    // last piece before the loop returns. " a.h , ,b.h" gives "a.h" and "b.h"; an empty text gives
    // no items.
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
bool is_nonempty_plain_file(const fs::path& path) {
    const auto status = platform::fs::stat_no_follow(path);
    return status && S_ISREG(status->st_mode) && status->st_size > 0;
}

// ASCII letters and digits only, letters lower-cased.
std::string reduced_name(std::string_view text) {
    // "Huge-App" and "huge_app" both become "hugeapp", so separators and case do not matter in a
    // comparison. A text without ASCII letters or digits becomes empty.
    std::string reduced;
    for (const char c : text) {
        if (text::is_ascii_alphanumeric(c)) {
            reduced += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
    }
    return reduced;
}

// "huge_app" becomes "huge_app.csv". Whatever follows the last dot counts as an extension, so
// "table.v2" stays as it is.
fs::path with_csv_extension(std::string_view text) {
    fs::path path{std::string(text)};
    if (!path.has_extension()) {
        path += ".csv";
    }
    return path;
}

// The platform's "tools/partitions" table whose reduced name equals a key, else the first whose name
// contains a key or is contained in one.
std::optional<fs::path> matching_platform_table(const fs::path& folder, const std::vector<std::string>& keys,
                                                const fs::path& destination) {
    // A partial match is only remembered, because a later entry may still equal a key. With the
    // key "huge", the table "huge_app" lands here.
    std::optional<fs::path> approximate;
    // A folder that cannot be listed counts as empty. `value_or` returns a vector by value, which
    // the range-for keeps alive for the whole loop.
    for (const platform::fs::FolderEntry& listed :
         platform::fs::folder_entries(folder).value_or(std::vector<platform::fs::FolderEntry>{})) {
        const fs::path& entry = listed.path;
        if (text::to_ascii_lowercase(entry.extension().string()) != ".csv") {
            continue;
        }
        const std::string stem = entry.stem().string();
        const std::string reduced = text::is_valid_utf8(stem) ? reduced_name(stem) : std::string();
        for (const std::string& key : keys) {
            if (reduced == key) {
                // When an equal table cannot be copied, for example because it is empty, the
                // search goes on with the remaining keys and entries.
                if (auto copied = copy_partitions_table(entry, destination)) {
                    return copied;
                }
            } else if (!approximate &&
                       (reduced.find(key) != std::string::npos || key.find(reduced) != std::string::npos)) {
                approximate = entry;
            }
        }
    }
    // Only one partial match is tried: if its copy fails, the result is none.
    return approximate ? copy_partitions_table(*approximate, destination) : std::nullopt;
}

}  // namespace

std::optional<std::string> property_value_unquoted(const platform_config::PlatformPropertyMap& properties,
                                                   std::string_view key) {
    const auto found = properties.find(std::string(key));
    if (found == properties.end()) {
        return std::nullopt;
    }
    // Each kind is trimmed once, in this order. Blanks inside the quotes therefore stay, and
    // `'"a"'` keeps its double quotes, because the single quotes outside them go last.
    const std::string_view value =
        text::trim_byte(text::trim_byte(text::trim_white_space(found->second), '"'), '\'');
    // A blank property counts as absent, so a blank "build.partitions" lets the partition lookup
    // fall back to "build.partitions_csv".
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

std::optional<std::uint64_t> property_u64(const platform_config::PlatformPropertyMap& properties,
                                          std::string_view key) {
    const auto found = properties.find(std::string(key));
    if (found == properties.end()) {
        return std::nullopt;
    }
    std::string_view digits = text::trim_white_space(found->second);
    // `std::from_chars` accepts no leading plus sign, so one is removed here; "++5" still fails.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The `end` check refuses trailing text: "1,024" parses as 1 and stops at the comma. A value
    // above 18446744073709551615 sets `error` instead of wrapping around.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<fs::path> copy_partitions_table(const fs::path& source, const fs::path& destination) {
    if (!is_nonempty_plain_file(source)) {
        return std::nullopt;
    }
    // The overloads taking `error` report file system errors without throwing. A failure to create
    // the folder needs no check of its own, since the copy into a missing folder then fails.
    std::error_code error;
    fs::create_directories(destination.parent_path(), error);
    if (!fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error)) {
        return std::nullopt;
    }
    return source;
}

std::optional<fs::path> resolve_esp32_partitions(const platform_config::PlatformPropertyMap& properties,
                                                 const fs::path& build_folder,
                                                 const fqbn::BoardTarget& board) {
    const fs::path destination = build_folder / "partitions.csv";
    // This must come before any copy: `copy_file` would follow a link here and overwrite the file
    // it points to. A destination that does not exist yet has no status and passes.
    if (const auto status = platform::fs::stat_no_follow(destination);
        status && (S_ISDIR(status->st_mode) || S_ISLNK(status->st_mode))) {
        return std::nullopt;
    }
    const auto custom = property_value_unquoted(properties, "build.custom_partitions");
    auto table = property_value_unquoted(properties, "build.partitions");
    if (!table) {
        table = property_value_unquoted(properties, "build.partitions_csv");
    }
    const auto platform = property_value_unquoted(properties, "runtime.platform.path");
    const auto variant = property_value_unquoted(properties, "build.variant.path");
    const auto scheme = fqbn::menu_option_value(board, "PartitionScheme");

    // The order of insertion is the order of precedence: the variant's custom table, then an
    // absolute table path, then the platform's own table of that name.
    std::vector<fs::path> candidates;
    if (variant && custom) {
        push_unique_path(candidates, fs::path(*variant) / with_csv_extension(*custom));
    }
    if (table && with_csv_extension(*table).is_absolute()) {
        push_unique_path(candidates, with_csv_extension(*table));
    }
    // Joining an absolute path with `/` yields that path alone, so an absolute table gives the
    // same candidate as the step above and is not added twice.
    if (platform && table) {
        push_unique_path(candidates,
                         fs::path(*platform) / "tools" / "partitions" / with_csv_extension(*table));
    }
    // A candidate that is missing, empty or a link is passed over, and the first one copied ends
    // the search.
    for (const fs::path& candidate : candidates) {
        if (auto copied = copy_partitions_table(candidate, destination)) {
            return copied;
        }
    }
    if (!platform) {
        return std::nullopt;
    }
    std::vector<std::string> keys;
    // An empty key would be contained in every table name, so such keys are dropped. The order
    // gives no precedence among equal names: the search walks the tables in its outer loop, so the
    // first table that equals any key is tried first.
    for (const auto& raw : {custom, table, scheme}) {
        if (raw && !reduced_name(*raw).empty()) {
            keys.push_back(reduced_name(*raw));
        }
    }
    if (keys.empty()) {
        return std::nullopt;
    }
    return matching_platform_table(fs::path(*platform) / "tools" / "partitions", keys, destination);
}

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
        if (const std::string* hardware = json::find_string(*document, "hardwareFolders")) {
            for (const std::string& folder : list_items(*hardware)) {
                candidates.push_back(fs::path(folder) / "libraries");
            }
        }
        if (const std::string* others = json::find_string(*document, "otherLibrariesFolders")) {
            for (const std::string& folder : list_items(*others)) {
                candidates.emplace_back(folder);
            }
        }
    }
    // Duplicates are recognised by their forward-slash text. The first occurrence stays, so the
    // order remains sketchbook, hardware folders, other folders.
    std::vector<fs::path> folders;
    std::vector<std::string> seen;
    for (const fs::path& candidate : candidates) {
        std::string key = path_text::to_forward_slash_path(candidate);
        if (!platform::fs::disk::is_folder(candidate) || std::ranges::find(seen, key) != seen.end()) {
            continue;
        }
        seen.push_back(std::move(key));
        folders.push_back(candidate);
    }
    return folders;
}

namespace {

// The platform folder of "package:architecture" that the build's build.options.json names.
Result<BuildPlatformFolder> read_platform_folder_of(const fs::path& build_folder, std::string_view package,
                                                    std::string_view architecture) {
    const auto document = read_build_options(build_folder);
    if (!document) {
        return fail("build.options.json 不是可读的 JSON 对象");
    }
    const std::string* folders = json::find_string(*document, "hardwareFolders");
    if (folders == nullptr) {
        return fail("build.options.json 没有文本成员 hardwareFolders");
    }
    // The slashes at both ends make the names match whole: "avr" does not match a folder "avr2".
    const std::string needle =
        text::to_ascii_lowercase(fmt::format("/{}/hardware/{}/", package, architecture));
    std::string pieces = *folders;
    // Turning ";" into "," in a copy lets a single split handle both separators.
    std::ranges::replace(pieces, ';', ',');
    for (const std::string_view piece : text::split_all(pieces, ',')) {
        const std::string slashed = path_text::to_forward_slash_path(text::trim_white_space(piece));
        // Lower-casing ASCII letters keeps the length, so `at` is also valid in `slashed`, from
        // which the result is cut in its original case.
        const std::size_t at = text::to_ascii_lowercase(slashed).find(needle);
        if (at == std::string::npos) {
            continue;
        }
        // In "/d/packages/arduino/hardware/avr/1.8.6/" the needle of 22 characters is found at 11,
        // so the version runs from 33 to 38 and the folder is the first 38 characters. Without a
        // later slash `min` turns npos into the end of the text.
        const std::size_t begin = at + needle.size();
        const std::size_t end = std::min(slashed.find('/', begin), slashed.size());
        const std::string_view version =
            text::trim_white_space(std::string_view(slashed).substr(begin, end - begin));
        // A piece that ends right after the architecture names no version, so the next piece is
        // tried.
        if (!version.empty()) {
            return BuildPlatformFolder{slashed.substr(0, end), std::string(version)};
        }
    }
    return fail("build.options.json 的 hardwareFolders 没有 {}:{} 的平台目录", package, architecture);
}

}  // namespace

Result<BuildPlatformFolder> read_build_platform_folder(const fs::path& build_folder,
                                                       const fqbn::BoardTarget& board) {
    return read_platform_folder_of(build_folder, board.package(), board.architecture());
}

void normalize_build_options_json(const fs::path& build_folder) {
    auto document = read_build_options(build_folder);
    if (!document) {
        return;
    }
    const std::string* others = json::find_string(*document, "otherLibrariesFolders");
    if (others == nullptr) {
        return;
    }
    const std::string current = json::string_or(*document, "additionalFiles", "");
    // Only the text before the first comma serves as the template: " a.h , b.h" gives "a.h". If
    // that part is blank, or the member is absent, the file stays untouched.
    const std::vector<std::string> template_items =
        list_items(std::string_view(current).substr(0, current.find(',')));
    if (template_items.empty()) {
        return;
    }
    // Direct subfolders count, plain files do not. The list is not freed of duplicates here, so a
    // folder named twice counts twice.
    std::size_t count = 0;
    for (const std::string& folder : list_items(*others)) {
        for (const platform::fs::FolderEntry& entry :
             platform::fs::folder_entries(folder).value_or(std::vector<platform::fs::FolderEntry>{})) {
            count += platform::fs::disk::is_folder(entry.path) ? 1 : 0;
        }
    }
    // Zero subfolders keep the present list instead of replacing it with an empty one.
    if (count == 0) {
        return;
    }
    std::string repeated;
    for (std::size_t index = 0; index < count; ++index) {
        repeated += (index == 0 ? "" : ",") + template_items.front();
    }
    // The comparison uses the raw text, so "a.h, a.h" with its blank is still rewritten as
    // "a.h,a.h". An exact match returns early and keeps the file's own layout.
    if (repeated == current) {
        return;
    }
    // `others` points into `document`, so it must not be used after this change.
    document->as_object().set("additionalFiles", json::Value(std::move(repeated)));
    (void)platform::fs::write_file_atomically(build_folder / k_build_options_file_name,
                                              json::write(*document, json::Layout::pretty_sorted));
}

}  // namespace zarn::engine::build_services
