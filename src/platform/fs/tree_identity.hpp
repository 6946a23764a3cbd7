#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fs/file_access.hpp"
#include "platform/fs/kept_records.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::platform::fs {

// The identities of a set of trees, in the order they were taken: two records are equal only when no
// entry was added, removed, renamed or changed in any way between them.
class TreeIdentities {
public:
    // The entry itself; a folder's entries too, down to `level_limit` levels below it (0: the entry
    // alone). Links are recorded, never entered. Files below it are looked at as `looks_at_file` says
    // (every one when unset); the others are recorded by name.
    void add_tree(const std::filesystem::path& path, std::size_t level_limit,
                  std::function<bool(std::string_view name)> looks_at_file = {});

    // The same walk, kept in the process's file memo for the next ones under `rule` (what names its level
    // limit and the files it looks at) and the path, and in `across_processes` (when given) for the next
    // process. A kept walk stands while every entry it looked at keeps its version: a name added, removed
    // or renamed in a folder moves that folder's version, so the entries it records by name alone are
    // proven by their folders. It is kept only when all it looked at had settled before `read_started`
    // and was the same once the walk ended. What is kept (in the memo and in the record for the next
    // process) holds the entries looked at and the root's own entries, not the files deeper that are
    // recorded by name alone: false when the walk came from there without them.
    bool add_kept_tree(const std::filesystem::path& path, std::size_t level_limit, std::string_view rule,
                       const std::function<bool(std::string_view name)>& looks_at_file,
                       const std::timespec& read_started, KeptRecords* across_processes = nullptr);

    // Whether every entry had settled (changed more than 2 s) before `read_started`, so that an
    // unchanged record proves unchanged content; entries below `own_outputs` (what the reader made
    // itself, whole before it named it) need not. An empty `own_outputs` spares none.
    bool settled_before(const std::timespec& read_started, const std::filesystem::path& own_outputs) const;

    const std::vector<EntryIdentity>& entries() const { return m_entries; }

    friend bool operator==(const TreeIdentities&, const TreeIdentities&) = default;

private:
    std::vector<EntryIdentity> m_entries;
};

// A finished record's entries by their paths, for later reads of the same compile: a content stream
// takes a file's identity from here instead of looking at it again. What it says is as old as the
// walk, which is early enough for anything recorded after it: a file changed since shows in the next
// look that is not given this record.
class SeenIdentities {
public:
    explicit SeenIdentities(TreeIdentities identities);
    SeenIdentities(const SeenIdentities&) = delete;
    SeenIdentities& operator=(const SeenIdentities&) = delete;

    // The entry as the walk found it; null when the walk did not look at `path` (or listed it only).
    const EntryIdentity* find(std::string_view path) const;

private:
    TreeIdentities m_identities;
    std::unordered_map<std::string_view, const EntryIdentity*> m_by_path;
};

}  // namespace zarn::platform::fs
