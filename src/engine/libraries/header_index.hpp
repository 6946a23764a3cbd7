#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zarn::engine::libraries {

// 64-bit fingerprint of what can change what a library folder provides: its metadata files and
// the names, sizes and modification times of its sources and headers. File contents are not read.
std::uint64_t library_tree_signature(const std::filesystem::path& folder);

// A header by its extension, or a name without one, as the C++ library's headers are: a library that
// holds <vector> provides it to a compiler that lacks it.
bool is_header_file(const std::filesystem::path& path);
bool is_library_source_file(const std::filesystem::path& path);

// The headers a library folder provides, listed afresh (no cache).
std::set<std::string> list_library_headers(const std::filesystem::path& folder);

// "state/header_index_v1.json" below the data root.
std::filesystem::path header_index_cache_path(const std::filesystem::path& data_root);

// The process-wide header index: library folder key to its header list and the tree signature it
// was listed under. Filled from its file on first use, written back by `flush`.
class HeaderIndex {
public:
    explicit HeaderIndex(std::filesystem::path file) : m_file(std::move(file)) {}

    // The headers of a folder: the stored list while the folder's signature is unchanged, a fresh
    // listing (stored) otherwise. An unreadable folder gives an empty set.
    std::set<std::string> library_header_files_cached(const std::filesystem::path& folder);

    // Writes the index when an entry was stored since the last write, first dropping the folders that are
    // gone: it holds the live library folders only, however many come and go. The folders it dropped when
    // it wrote (failures are ignored), none when there was nothing to write.
    std::optional<std::vector<std::string>> flush();

    // How many library folders it holds.
    std::size_t size();

    struct Entry {
        std::set<std::string> headers;
        std::uint64_t signature = 0;
    };

private:
    void load_locked();

    std::filesystem::path m_file;
    std::mutex m_mutex;
    bool m_loaded = false;
    std::map<std::string, Entry> m_entries;
    std::atomic<bool> m_dirty{false};
};

}  // namespace zarn::engine::libraries
