#include "engine/libraries/header_index.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "base/json/codec.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/documents/header_index.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/path_keys.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t k_max_tree_depth = 64;
constexpr std::array k_header_extensions = {"h", "hh", "hpp", "hxx", "inc", "ipp", "tpp"};
constexpr std::array k_source_extensions = {"c", "s", "cc", "cpp", "cxx", "ino"};

bool extension_in(const stdfs::path& path, const auto& extensions) {
    const std::optional<std::string> extension = lower_extension(path);
    return extension && std::find(extensions.begin(), extensions.end(), *extension) != extensions.end();
}

bool is_src_name(const stdfs::path& folder) {
    return file_name_is(folder.has_filename() ? folder : folder.parent_path(), "src");
}

// The folder whose tree counts as the library's sources: itself when named "src", its "src"
// subfolder when that is a folder, none for the flat layout.
std::optional<stdfs::path> tree_root(const stdfs::path& folder) {
    if (is_src_name(folder)) {
        return folder;
    }
    if (platform::fs::disk::is_folder(folder / "src")) {
        return folder / "src";
    }
    return std::nullopt;
}

bool is_dot_name(const stdfs::path& entry) {
    const std::string name = entry.filename().native();
    return name.starts_with('.') && text::is_valid_utf8(name);
}

// A file's relative name, then its size and time when it could be looked at (`identity`, taken by
// whoever looked at it last: a library's walk already looked at every file of it).
void hash_library_file(KeyHasher& hasher, const stdfs::path& folder, const std::string& file_text,
                       const std::optional<platform::fs::FileIdentity>& identity) {
    const std::string& folder_text = folder.native();
    std::string relative = file_text;
    if (file_text.size() > folder_text.size() && file_text.starts_with(folder_text)) {
        relative = file_text.substr(folder_text.size());
        relative.erase(0, relative.find_first_not_of('/'));
    }
    // In its own letter case: a file renamed to another case provides another header.
    hasher.text(path_text::to_forward_slash_path(text::to_valid_utf8(relative)));
    if (identity) {
        hasher.u64(identity->size);
        const platform::fs::uint128 millis = platform::fs::modified_millis(*identity);
        hasher.u128(static_cast<std::uint64_t>(millis), static_cast<std::uint64_t>(millis >> 64));
    }
}

// A metadata file, which may be a link: looked at through it.
void hash_metadata_file(KeyHasher& hasher, const stdfs::path& folder, const stdfs::path& file) {
    struct stat status {};
    const bool looked_at = platform::fs::disk::look_following(file.c_str(), status) == 0;
    hash_library_file(hasher, folder, file.native(),
                      looked_at ? std::optional(platform::fs::identity_of(status)) : std::nullopt);
}

// A source file of a library's walk (never a link): the walk's own look at it.
void hash_tree_file(KeyHasher& hasher, const stdfs::path& folder, const platform::fs::EntryIdentity& entry) {
    hash_library_file(hasher, folder, entry.path,
                      entry.version ? std::optional(entry.version->own) : std::nullopt);
}

// The entries below `dir` in folded order down to `depth` levels, links and dot folders never entered.
std::vector<platform::fs::EntryIdentity> library_tree_entries(const stdfs::path& dir,
                                                              std::size_t depth = k_max_tree_depth + 1) {
    std::vector<platform::fs::EntryIdentity> entries = in_folded_order(platform::fs::walk_tree(
        dir, library_walk_rules(depth, DotFolders::walk), [](const platform::fs::EntryIdentity& entry) {
            return entry.kind == platform::fs::WalkKind::folder && is_dot_name(entry.path)
                       ? platform::fs::WalkStep::stay_out
                       : library_walk_step(entry);
        }));
    entries.erase(entries.begin());
    return entries;
}

// An entry of such a walk that is neither a link nor a folder.
bool is_tree_file(const platform::fs::EntryIdentity& entry) {
    return !entry.link && entry.kind != platform::fs::WalkKind::folder;
}

void hash_library_tree(KeyHasher& hasher, const stdfs::path& folder, const stdfs::path& dir) {
    for (const platform::fs::EntryIdentity& entry : library_tree_entries(dir)) {
        if (is_tree_file(entry) && is_library_source_file(entry.path)) {
            hash_tree_file(hasher, folder, entry);
        }
    }
}

// Adds the header files below `dir` as paths relative to `root` with "/" separators; links and dot
// folders are skipped, and nothing deeper than 64 levels is looked at.
void collect_header_files(const stdfs::path& root, const stdfs::path& dir, std::set<std::string>& into) {
    for (const platform::fs::EntryIdentity& entry : library_tree_entries(dir)) {
        if (!is_tree_file(entry) || !is_header_file(entry.path)) {
            continue;
        }
        const stdfs::path relative = stdfs::path(entry.path).lexically_relative(root);
        if (!relative.empty() && !relative.native().starts_with("..")) {
            into.insert(path_text::to_forward_slash_path(relative));
        }
    }
}

}  // namespace

bool is_header_file(const stdfs::path& path) {
    return extension_in(path, k_header_extensions) ||
           path.filename().native().find('.') == std::string::npos;
}

bool is_library_source_file(const stdfs::path& path) {
    return is_header_file(path) || extension_in(path, k_source_extensions);
}

std::uint64_t library_tree_signature(const stdfs::path& folder) {
    KeyHasher hasher;
    hasher.text("zarn-library-tree-signature-v3");
    hasher.text(path_key(folder));
    for (const char* name : {"library.json", "library.properties"}) {
        hasher.text(name);
        const stdfs::path file = folder / name;
        hasher.byte(platform::fs::disk::exists(file) || platform::fs::disk::is_link(file) ? 1 : 0);
        if (platform::fs::disk::is_file(file)) {
            hash_metadata_file(hasher, folder, file);
        }
    }
    if (const std::optional<stdfs::path> root = tree_root(folder)) {
        hash_library_tree(hasher, folder, *root);
        return hasher.finish();
    }
    for (const platform::fs::EntryIdentity& entry : library_tree_entries(folder, 1)) {
        if (is_tree_file(entry) && is_library_source_file(entry.path)) {
            hash_tree_file(hasher, folder, entry);
        }
    }
    if (platform::fs::disk::is_folder(folder / "utility")) {
        hash_library_tree(hasher, folder, folder / "utility");
    }
    return hasher.finish();
}

std::set<std::string> list_library_headers(const stdfs::path& folder) {
    std::set<std::string> headers;
    if (is_src_name(folder)) {
        collect_header_files(folder, folder, headers);
    } else if (platform::fs::disk::is_folder(folder / "src")) {
        collect_header_files(folder / "src", folder / "src", headers);
    } else {
        for (const platform::fs::EntryIdentity& entry : library_tree_entries(folder, 1)) {
            const std::string name = stdfs::path(entry.path).filename().native();
            if (is_tree_file(entry) && is_header_file(entry.path) && text::is_valid_utf8(name)) {
                headers.insert(name);
            }
        }
        if (platform::fs::disk::is_folder(folder / "utility")) {
            collect_header_files(folder, folder / "utility", headers);
        }
    }
    return headers;
}

stdfs::path header_index_cache_path(const stdfs::path& data_root) {
    return data_root / "state" / documents::k_header_index_file_name;
}

std::set<std::string> HeaderIndex::library_header_files_cached(const stdfs::path& folder) {
    const std::string key = path_key(folder);
    const std::uint64_t signature = library_tree_signature(folder);
    {
        std::lock_guard lock(m_mutex);
        load_locked();
        const auto found = m_entries.find(key);
        if (found != m_entries.end() && found->second.signature == signature) {
            return found->second.headers;
        }
    }
    std::set<std::string> headers = list_library_headers(folder);
    {
        std::lock_guard lock(m_mutex);
        m_entries[key] = Entry{headers, signature};
        m_dirty.store(true);
    }
    return headers;
}

void HeaderIndex::load_locked() {
    if (m_loaded) {
        return;
    }
    m_loaded = true;
    const std::optional<std::string> bytes = read_file_bounded(m_file);
    if (!bytes) {
        return;
    }
    Result<documents::HeaderIndexFile> document = documents::deserialize_header_index_file(*bytes);
    if (!document) {
        return;
    }
    for (auto& [key, entry] : document->entries) {
        if ((entry.mtime_ms >> 64) != 0) {
            continue;  // no signature of ours: list the folder again
        }
        m_entries[key] =
            Entry{{entry.headers.begin(), entry.headers.end()}, static_cast<std::uint64_t>(entry.mtime_ms)};
    }
}

std::optional<std::vector<std::string>> HeaderIndex::flush() {
    if (!m_dirty.exchange(false)) {
        return std::nullopt;
    }
    std::vector<std::string> gone;
    std::lock_guard lock(m_mutex);
    load_locked();
    std::erase_if(m_entries, [&gone](const auto& entry) {
        if (platform::fs::disk::is_folder(entry.first)) {
            return false;
        }
        gone.push_back(entry.first);
        return true;
    });
    documents::HeaderIndexFile document{documents::k_header_index_version, {}};
    for (const auto& [key, entry] : m_entries) {
        document.entries[key] = {entry.signature, {entry.headers.begin(), entry.headers.end()}};
    }
    std::error_code error;
    stdfs::create_directories(m_file.parent_path(), error);
    // A cache: a failed write only means the next start lists the folders again.
    (void)platform::fs::write_file_atomically(m_file, json::serialize(document, json::Layout::pretty));
    return gone;
}

std::size_t HeaderIndex::size() {
    std::lock_guard lock(m_mutex);
    load_locked();
    return m_entries.size();
}

}  // namespace zarn::engine::libraries
