/*
 * Turns the files and text a library package supplies into values the quality gate can report on.
 * An image path is screened as text before the disk is consulted, then its resolved location is
 * compared with the resolved package root. Manifest names and properties lines are reduced to
 * trimmed strings, and the "libraries" folder is either listed in full or refused with a message.
 * The functions share no state, and they answer bad input with an empty result or an error for the
 * caller to turn into a finding.
 */
#include "app/quality/gate/package_files.hpp"


#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::quality {

namespace {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;

constexpr std::uint64_t k_max_image_bytes = 262144;
constexpr std::size_t k_max_bundled_libraries = 64;

bool is_control(char32_t code_point) {
    return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F);
}

bool is_plain_relative_image_path(std::string_view text) {
    if (text.empty() || text.find_first_of("#%:?\\") != std::string_view::npos) {
        return false;
    }
    for (std::size_t offset = 0; offset < text.size();) {
        const text::Utf8Step step = text::decode_utf8(text, offset);
        if (!step.valid || is_control(step.code_point)) {
            return false;
        }
        // Moves by whole code points, so the control test sees decoded characters and not single
        // bytes; a malformed sequence has already returned above, before its length is used.
        offset += step.length;
    }
    for (const std::string_view segment : text::split_all(text, '/')) {
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
    }
    constexpr std::array<std::string_view, 5> k_image_extensions{".png", ".svg", ".jpg", ".jpeg", ".webp"};
    // `extension()` yields the last suffix, so "logo.svg.png" counts as ".png", while a file named
    // just ".png" has no extension and is refused. Lower-casing lets "LOGO.PNG" through.
    const std::string extension = text::to_ascii_lowercase(stdfs::path(text).extension().string());
    return std::find(k_image_extensions.begin(), k_image_extensions.end(), extension) !=
           k_image_extensions.end();
}

// Walks nested arrays depth first and appends to `names`, so manifest order is kept: ["Ann",
// {"name": " Ann "}, ["Bo"]] gives Ann, Bo. Repeats are compared after trimming and with case
// significant. An object whose "name" is not a string adds nothing.
void collect_names(const json::Value& value, std::vector<std::string>& names) {
    if (value.kind() == json::Kind::array) {
        for (const json::Value& item : value.as_array()) {
            collect_names(item, names);
        }
        return;
    }
    const json::Value* name = value.kind() == json::Kind::object ? value.as_object().find("name") : &value;
    if (name == nullptr || name->kind() != json::Kind::string) {
        return;
    }
    const std::string trimmed(text::trim_white_space(name->as_string()));
    if (!trimmed.empty() && std::find(names.begin(), names.end(), trimmed) == names.end()) {
        names.push_back(trimmed);
    }
}

}  // namespace

std::optional<stdfs::path> resolve_package_file(const stdfs::path& package_root, std::string_view relative) {
    const std::string_view trimmed = text::trim_white_space(relative);
    if (!is_plain_relative_image_path(trimmed)) {
        return std::nullopt;
    }
    const stdfs::path joined = package_root / trimmed;
    std::error_code error;
    const stdfs::path root = stdfs::canonical(package_root, error);
    // Both sides are resolved so that links in either path cannot distort the comparison below.
    // The second call runs only when the first succeeded, which lets one `error` stand for both.
    const stdfs::path file = error ? stdfs::path() : stdfs::canonical(joined, error);
    // Tests the path as written, because `file` has already had its links resolved and could not
    // show that the image itself is one.
    if (error || !disk::is_file(joined, disk::Links::own)) {
        return std::nullopt;
    }
    // Compares whole path components, not characters, so "/p/lib2/a.png" is not taken to lie under
    // "/p/lib". The root must be used up and something must remain after it.
    const auto [root_end, file_at] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (root_end != root.end() || file_at == file.end()) {
        return std::nullopt;
    }
    const disk::Entry entry = disk::entry(file, disk::Links::follow);
    if (entry.kind != disk::Kind::file || entry.size == 0 || entry.size > k_max_image_bytes) {
        return std::nullopt;
    }
    // Hands back the path under the caller's own spelling of the root, not the resolved one.
    return joined;
}

std::optional<std::string> join_with_commas(const json::Value* value) {
    std::vector<std::string> names;
    if (value != nullptr) {
        collect_names(*value, names);
    }
    if (names.empty()) {
        return std::nullopt;
    }
    std::string joined = names.front();
    for (std::size_t index = 1; index < names.size(); ++index) {
        joined += ", " + names[index];
    }
    return joined;
}

void collect_text_lines(std::string_view text, std::map<std::string, std::string>& values) {
    for (const std::string_view raw : text::split_all(text, '\n')) {
        const std::string_view line = text::trim_white_space(raw);
        // Splits at the first '=', so "url=a=b" stores "a=b" under "url".
        const std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos) {
            continue;
        }
        values[text::to_ascii_lowercase(text::trim_white_space(line.substr(0, equals)))] =
            std::string(text::trim_white_space(line.substr(equals + 1)));
    }
}

std::expected<std::vector<stdfs::path>, std::string> scan_bundled_arduino_libraries(
    const stdfs::path& package_root) {
    const stdfs::path folder = package_root / "libraries";
    const disk::Entry libraries_entry = disk::entry(folder, disk::Links::own);
    // A "libraries" entry that is absent without a lookup error means there is nothing to scan. A
    // lookup that failed goes on to the folder test below instead of passing as an empty result.
    if (!disk::is_file(package_root / "library.json", disk::Links::own) ||
        !disk::is_file(package_root / "zarn-blocks.json", disk::Links::own) ||
        (!libraries_entry.exists() && libraries_entry.error == 0)) {
        return std::vector<stdfs::path>{};
    }
    if (libraries_entry.kind != disk::Kind::folder) {
        return std::unexpected("libraries 必须是文件夹，内部放完整 Arduino 库目录");
    }
    std::vector<stdfs::path> libraries;
    std::set<std::string> names;
    const auto entries = platform::fs::folder_entries(folder);
    if (!entries) {
        return std::unexpected(fmt::format("无法读取 libraries 目录：{}", entries.error().text()));
    }
    for (const platform::fs::FolderEntry& listed : *entries) {
        const stdfs::path& entry = listed.path;
        const std::string name = entry.filename().string();
        // One stray entry, such as a README beside the library folders, refuses the whole scan.
        if (listed.kind != disk::Kind::folder) {
            return std::unexpected(
                fmt::format("libraries 中只能放完整 Arduino 库目录，不能放文件或链接：{}", name));
        }
        if (!disk::is_file(entry / "library.properties", disk::Links::own)) {
            return std::unexpected(fmt::format("Arduino 库目录 {} 缺少 library.properties", name));
        }
        // Names differing only in ASCII case, such as "Servo" and "servo", count as duplicates,
        // since they would collide on a file system that ignores case.
        if (!names.insert(text::to_ascii_lowercase(name)).second) {
            return std::unexpected(fmt::format("Arduino 库目录名称重复：{}", name));
        }
        // Counted after the insert, so the 64th folder is accepted and the 65th refused.
        if (names.size() > k_max_bundled_libraries) {
            return std::unexpected("一个图形化库包最多包含 64 个 Arduino 库目录");
        }
        libraries.push_back(entry);
    }
    // Sorting gives the caller's findings a stable order whatever order the folder was listed in.
    std::sort(libraries.begin(), libraries.end());
    return libraries;
}

}  // namespace zarn::app::quality
