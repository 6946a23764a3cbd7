/*
 * Turns a project path into the key that names its store folder, and holds the small checks on
 * names, ids and sizes that the stores share. A key is made in a fixed order: trim, resolve,
 * normalise, hash. Changing any step would leave existing folders under names no longer looked up.
 */
#include "app/projects/state_stores/project_storage.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "app/projects/document/project_document.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/unicode_class.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::projects::state_stores {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// The canonical text of a path that resolves; any other path keeps its text.
std::string canonical_text(std::string_view path) {
    std::error_code error;
    const fs::path canonical = fs::canonical(fs::path(path), error);
    return error ? std::string(path) : canonical.string();
}

}  // namespace

// With `kept` the variant has no effect. With `folded`, "C:\Dir\A" becomes "c:/dir/a".
std::string project_storage_key_text(std::string_view path_text, StorageKeyVariant variant,
                                     FileNameCase file_name_case) {
    std::string normalised = text::to_valid_utf8(path_text);
    std::ranges::replace(normalised, '\\', '/');
    if (file_name_case == FileNameCase::kept) {
        return normalised;
    }
    return variant == StorageKeyVariant::drafts ? text::to_ascii_lowercase(normalised)
                                                : text::to_unicode_lowercase(normalised);
}

std::string compute_project_storage_key(std::string_view project_path, StorageKeyVariant variant) {
    // Trimming comes first, as a path with stray blanks would not resolve and would be hashed
    // unresolved.
    return hash::sha256_hex(project_storage_key_text(canonical_text(text::trim_white_space(project_path)),
                                                     variant, k_host_file_name_case));
}

std::string derive_project_display_name(std::string_view project_path) {
    const fs::path path(project_path);
    if (path.filename() == "..") {
        return "Untitled";
    }
    std::string name = file_stem_or_untitled(path);
    return is_blank(name) ? "Untitled" : name;
}

bool is_blank(std::string_view text) {
    return text::trim_white_space(text).empty();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Subtracting from the maximum cannot wrap, so `a + b` is computed only when it fits.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

bool is_valid_store_id(std::string_view id) {
    // Without dots or slashes an id cannot leave its folder, and the first dot after it marks its
    // end.
    return !id.empty() && id.size() <= 96 && std::ranges::all_of(id, [](char c) {
        return text::is_ascii_alphanumeric(c) || c == '-' || c == '_';
    });
}

}  // namespace zarn::app::projects::state_stores
