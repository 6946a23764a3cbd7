#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "base/hash/sha256.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/ordinary_file.hpp"

namespace zarn::platform::fs {

// A file a kept value was made from, with the version it had when it was read: none for a path that was
// missing then.
struct MemoInput {
    std::string path;
    FinalLink final_link = FinalLink::refuse;
    std::optional<FileVersion> version;

    friend bool operator==(const MemoInput&, const MemoInput&) = default;
};

// The version each input has now, in their order: hundreds of entries (a large library folder's) are
// looked at in runs side by side.
std::vector<std::optional<FileVersion>> versions_now(const std::vector<MemoInput>& inputs);

// The version each input carries, in their order: what a value taken from a record was proven by.
std::vector<std::optional<FileVersion>> carried_versions(const std::vector<MemoInput>& inputs);

// Whether every input still has the version it carries, looked at as `versions_now` does; the looks end
// at the first input found moved, so the inputs that move most are best put first.
bool inputs_hold(const std::vector<MemoInput>& inputs);

// The process's one memo of values made from files: a value stands for its key only while every file it
// was made from keeps the version it had when it was read, and it is kept only when every one had
// settled 2 s before the read began and still had that version once the value was made (so an edit made
// meanwhile, even one put back byte for byte, keeps nothing). A value made from no file (one found by
// its content's digest) stands while it is kept. The memo is bounded by entries and bytes (each entry
// charged for its key, its inputs and what it declares): a value that does not fit pushes out the least
// recently used ones, and a look that finds an entry's inputs changed drops it.
class FileMemo {
public:
    // The value kept for `key` as a `Value`, its inputs looked at again now.
    template <class Value>
    std::shared_ptr<const Value> find(const std::string& key) const {
        return std::static_pointer_cast<const Value>(find_erased(key, typeid(Value), nullptr));
    }

    // The same, where the caller has just looked at the inputs: `looked` are the files with their
    // versions now, matched by path in any order; it stands only for exactly the files it was kept for.
    template <class Value>
    std::shared_ptr<const Value> find(const std::string& key, const std::vector<MemoInput>& looked) const {
        return std::static_pointer_cast<const Value>(find_erased(key, typeid(Value), &looked));
    }

    // Keeps `value` for `key` under the rule above; `bytes` is what it holds beyond its entry (kept file
    // contents). False when it was not kept: not settled, changed, or larger than the whole memo.
    template <class Value>
    bool keep(std::string key, std::vector<MemoInput> inputs, const std::timespec& read_started, Value value,
              std::size_t bytes = 0) {
        return keep_erased(std::move(key), std::move(inputs), read_started,
                           std::make_shared<const Value>(std::move(value)), typeid(Value), bytes, nullptr);
    }

    // The same, where the caller has looked at the inputs again once the value was made: `versions` are
    // their versions then, in the order of `inputs`.
    template <class Value>
    bool keep(std::string key, std::vector<MemoInput> inputs,
              const std::vector<std::optional<FileVersion>>& versions, const std::timespec& read_started,
              Value value, std::size_t bytes = 0) {
        return keep_erased(std::move(key), std::move(inputs), read_started,
                           std::make_shared<const Value>(std::move(value)), typeid(Value), bytes, &versions);
    }

    // Forgets everything (tests that stand for a new process).
    void reset();

    // Drops every value made from a file that was there, at or below one of `folders`, which are gone: it
    // can never stand again, and a key never asked for again would keep it until the bounds push it out.
    void forget_below(const std::vector<std::string>& folders);

    // How many values it keeps.
    std::size_t size() const;

    // The bounds of the process's memo; a test gives smaller ones.
    struct Bounds {
        std::size_t entries = 262'144;
        std::size_t bytes = 16 * 1024 * 1024;
    };

    explicit FileMemo(Bounds bounds);
    FileMemo();
    ~FileMemo();
    FileMemo(const FileMemo&) = delete;
    FileMemo& operator=(const FileMemo&) = delete;

private:
    struct Store;

    std::shared_ptr<const void> find_erased(const std::string& key, std::type_index type,
                                            const std::vector<MemoInput>* looked) const;
    bool keep_erased(std::string key, std::vector<MemoInput> inputs, const std::timespec& read_started,
                     std::shared_ptr<const void> value, std::type_index type, std::size_t bytes,
                     const std::vector<std::optional<FileVersion>>* versions);

    std::unique_ptr<Store> m_store;
};

// The process's memo.
FileMemo& file_memo();

// The digest of a whole file by its canonical path, one entry for every reader in the process: a program
// is the largest single file a first compile reads, and start-up has read it already. Found while the
// file has `version_now`, the version it was read at; kept under the memo's rule.
std::optional<hash::Sha256Digest> kept_file_digest(const std::filesystem::path& canonical_path,
                                                   const std::optional<FileVersion>& version_now);
void keep_file_digest(const std::filesystem::path& canonical_path, const FileVersion& version,
                      const std::timespec& read_started, const hash::Sha256Digest& digest);

// The digest of the whole ordinary file at `path` (no final link), read only when the memo keeps none for
// the version the file has now, and kept under the memo's rule: a file many steps of one compile vouch
// for is read once while it stays the same. None when it cannot be read.
std::optional<hash::Sha256Digest> sha256_of_file_kept(const std::filesystem::path& path);

// Forgets every value kept from files in this process, and what the content digest stores read (tests
// that stand for a new process: the next look reads their records again).
void reset_file_memos();

}  // namespace zarn::platform::fs
