#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/error/error.hpp"
#include "base/hash/sha256.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::platform::fs {

// A file's byte count and content digest.
struct FileContent {
    std::uint64_t size = 0;
    hash::Sha256Digest sha256{};

    friend bool operator==(const FileContent&, const FileContent&) = default;
};

// Files' content digests kept across processes in one record file, under the process memo's rule: a
// digest goes in only once the memo kept it (the file had settled 2 s before it was read and still had
// its version after), and it stands only while the file keeps that full version. The record is read on
// the first look of a process; a record that is damaged, cut off or of another format is ignored whole.
// It holds at most `k_max_entries` digests and 16 MiB: past either, those this process did not use go
// first. A file on a file system that keeps no change time of its own (FAT, exFAT: a sketchbook on a USB
// stick) is neither kept nor found: its version cannot tell an edit with its write time put back.
class ContentDigestStore {
public:
    static constexpr std::size_t k_max_entries = 65'536;
    // After a failed write, the writes asked for with nothing new kept before the store tries again.
    static constexpr std::size_t k_retry_after_writes = 64;

    explicit ContentDigestStore(std::filesystem::path file);

    // The content kept for `key` while its file `file` has `version` now.
    std::optional<FileContent> find(const std::string& key, const std::filesystem::path& file,
                                    const FileVersion& version);

    // Takes a digest the process's memo has just kept for `key`, the file `file`.
    void keep(const std::string& key, const std::filesystem::path& file, const FileVersion& version,
              const FileContent& content);

    // Reads the record file where this process has not yet: a process that starts reads it before its
    // first look needs it.
    void load();

    // Replaces the record file through a temporary file when something was kept since it was read or
    // last written; its folder is created. After a write failed (a full disk) it tries again with the next
    // digest kept or at the `k_retry_after_writes`th write asked for, not at every one: each encodes the
    // whole store. The entries stay in memory meanwhile, and each write holds all of them.
    Result<void> write();

private:
    struct Entry {
        FileVersion version;
        FileContent content;
        // Looked up or kept by this process: kept first when the store is full.
        bool used = false;
    };

    void load_once();

    std::filesystem::path m_file;
    std::mutex m_mutex;
    // One write at a time: each takes the entries as they are when it begins.
    std::mutex m_write_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    bool m_loaded = false;
    bool m_dirty = false;
    // The last write failed: the record lacks what the process holds.
    bool m_unwritten = false;
    std::size_t m_passed_since_failure = 0;
};

}  // namespace zarn::platform::fs
