/*
 * Decides whether a text can serve as a project's name, whether a folder already holds something
 * under that name, and whether two paths lead to one place. The name checks look at the text
 * alone, while the others ask the disk and change nothing there, so their answers hold only for
 * the moment of the call.
 */
#include "app/projects/creation/project_names.hpp"

#include <algorithm>
#include <array>

#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

constexpr std::size_t k_max_name_characters = 128;

// Counts the bytes that start a character, so a two-byte letter adds 1, not 2. Malformed text is
// counted too; the character check refuses it later.
std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return !text::is_utf8_continuation(c); }));
}

}  // namespace

bool is_empty_real_folder(const fs::path& path) {
    std::error_code error;
    // The error is tested after is_empty has set it: a folder that cannot be read counts as not
    // empty.
    return disk::is_folder(path, disk::Links::own) && fs::is_empty(path, error) && !error;
}

bool has_unsafe_file_name_character(std::string_view name) {
    for (std::size_t at = 0; at < name.size();) {
        const text::Utf8Step step = text::decode_utf8(name, at);
        const char32_t c = step.code_point;
        // The code point counts only when the step is valid, so validity is tested first.
        if (!step.valid || c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
            std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos) {
            return true;
        }
        at += step.length;
    }
    return false;
}

bool is_reserved_device_name(std::string_view name) {
    // Without a dot, find gives npos and the whole name is the stem; "con.backup" is reduced to
    // "con".
    const std::string stem = text::to_ascii_lowercase(name.substr(0, name.find('.')));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") {
        return true;
    }
    // "com1" is reserved, while "com0" and the five-character "com10" pass.
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

Result<std::string> validate_project_name(std::string_view name) {
    if (name.empty() || text::trim_white_space(name) != name) {
        return fail("Project name must not be empty or have leading/trailing whitespace");
    }
    if (character_count(name) > k_max_name_characters) {
        return fail("Project name is too long (maximum 128 characters)");
    }
    if (name == "." || name == ".." || name.ends_with('.') || has_unsafe_file_name_character(name)) {
        return fail("Project name must be a safe single filename without path separators");
    }
    if (is_reserved_device_name(name)) {
        return fail("Project name is reserved by Windows");
    }
    return std::string(name);
}

bool is_project_name_taken(const fs::path& folder, std::string_view stem) {
    // Suffixes are appended to the text, so the stem "arm.v2" is looked up as "arm.v2.zarn" with
    // its own dot kept.
    const std::string base(stem);
    return disk::exists(folder / (base + ".dovrel")) || disk::exists(folder / (base + ".zarn")) ||
           (disk::exists(folder / base) && !is_empty_real_folder(folder / base));
}

bool is_same_path(const fs::path& a, const fs::path& b) {
    // Equal paths match even when nothing exists there, which canonical would report as an error.
    if (a == b) {
        return true;
    }
    std::error_code error;
    const fs::path first = fs::canonical(a, error);
    if (error) {
        return false;
    }
    const fs::path second = fs::canonical(b, error);
    return !error && first == second;
}

}  // namespace zarn::app::projects
