#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error/error.hpp"
#include "platform/fs/file_memo.hpp"

namespace zarn::platform::fs {

// Values made from files, kept across processes in one record file: a value stands for its key only while
// every input (`MemoInput`) has the version it was kept with, and a look that finds one changed drops the
// value. Only the caller knows when its inputs had settled, so it keeps a value only under the file memo's
// rule. Bounded by count and bytes: a value that does not fit pushes out the least recently used ones. The
// record is read on the first look; one that is damaged or of another form is ignored whole.
class KeptRecords {
public:
    KeptRecords(std::filesystem::path file, std::size_t max_records);

    // The value kept for `key`, its inputs looked at again now.
    std::optional<std::string> find(const std::string& key);

    // Who looks at a record's inputs: the find, now, or its caller, who looks at every one of them later
    // anyway and makes the value again where one moved.
    enum class InputsLook { now, by_caller };

    // The same with the inputs it was kept under, for a caller that vouches for them in turn.
    struct Found {
        std::string value;
        std::vector<MemoInput> inputs;
    };
    std::optional<Found> find_with_inputs(const std::string& key, InputsLook look = InputsLook::now);

    // Makes the value kept for `key`, where there is one, the most recently used without looking at it: for
    // a caller that had the same value from elsewhere (a memo of this process).
    void renew(const std::string& key);

    // Keeps `value` for `key`, made from `inputs` at the versions they carry; not where an input lies on a
    // file system whose change times a program can put back (FAT, exFAT).
    void keep(std::string key, std::string value, std::vector<MemoInput> inputs);

    // Drops the values whose key `gone` says stands for nothing any more (an owner that bounds what it
    // keeps by what is there, not by count alone).
    void forget_if(const std::function<bool(const std::string& key)>& gone);

    // Replaces the record file through a temporary file when a value was kept or dropped since it was read
    // or last written; its folder is created. Past the file's bound the least recently used values go, also
    // from the store. Looks and keeps wait only while the values are copied, never for their encoding.
    Result<void> write();

    // Reads the record file where this process has not yet: a process that starts reads it before its
    // first look needs it.
    void load();

    // Forgets what it read (tests that stand for a new process).
    void reset();

private:
    struct Record {
        std::string key;
        std::string value;
        std::vector<MemoInput> inputs;
    };

    void load_locked();
    // The record kept for `key` while its inputs hold (where they are looked at now), made the most
    // recently used; a record whose inputs moved is dropped.
    const Record* find_locked(const std::string& key, InputsLook look = InputsLook::now);
    // Drops the least recently used value.
    void drop_last_locked();
    // Drops the values, by key and value, that a write left out past the bound.
    void forget_unwritten(const std::vector<std::pair<std::string, std::string>>& unwritten);

    std::filesystem::path m_file;
    std::size_t m_max_records;
    std::mutex m_mutex;
    // Held by a write from its copy of the values to the file's replacement.
    std::mutex m_write_mutex;
    bool m_loaded = false;
    bool m_dirty = false;
    // The most recently used first, and where each key's is.
    std::list<Record> m_records;
    std::unordered_map<std::string, std::list<Record>::iterator> m_by_key;
};

}  // namespace zarn::platform::fs
