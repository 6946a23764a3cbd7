#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::platform::fs {

// The looks one piece of work (a build) takes at files it reads but does not write: each path outside
// the folders it writes is judged by its first look, and that answer, an entry, a version or a text, serves
// the rest of the work, which judges its inputs as they were at its start. Every library object's dependency
// file names the core's headers again, and the discovery searches a header from every source that names it.
// What the work writes (anything at or below `written_folders`, and any relative path) changes between
// two looks and is looked at each time. Owned by the work, never by the process; safe from its threads.
class FirstLooks {
public:
    explicit FirstLooks(const std::vector<std::filesystem::path>& written_folders);
    FirstLooks(const FirstLooks&) = delete;
    FirstLooks& operator=(const FirstLooks&) = delete;

    // What `disk::entry(path, Links::follow)` answers.
    disk::Entry entry(const std::filesystem::path& path);
    bool is_file(const std::filesystem::path& path) { return entry(path).kind == disk::Kind::file; }
    bool is_folder(const std::filesystem::path& path) { return entry(path).kind == disk::Kind::folder; }

    // What `file_version(path, FinalLink::follow)` answers.
    std::optional<FileVersion> version(const std::filesystem::path& path);

    // The bytes of the ordinary file at `path` (links followed) when it holds at most `max_bytes`, as
    // `read_file_following_links_bounded` reads them; null when it cannot be read.
    std::shared_ptr<const std::string> text(const std::filesystem::path& path, std::size_t max_bytes);

private:
    // One look at a path serves both of its answers: the entry itself, and a final link's file.
    struct Look {
        int error = 0;  // errno of the look that failed
        struct stat own {};
        std::optional<struct stat> target;
    };
    static Look look_at(const std::filesystem::path& path);
    Look first_look(const std::filesystem::path& path);
    bool written(const std::filesystem::path& path) const;

    std::vector<std::string> m_written_folders;  // lexically normal, no final separator
    std::mutex m_mutex;
    std::unordered_map<std::string, Look> m_looks;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> m_texts;  // by path and bound
};

}  // namespace zarn::platform::fs
