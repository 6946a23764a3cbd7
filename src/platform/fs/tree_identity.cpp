#include "platform/fs/tree_identity.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/fs/file_memo.hpp"

namespace zarn::platform::fs {

namespace {

using Walked = std::vector<EntryIdentity>;

// Links are recorded, never entered; the root's entries side by side.
Walked walk_of(const std::filesystem::path& path, std::size_t level_limit,
               std::function<bool(std::string_view name)> looks_at_file) {
    return walk_tree(path, {.depth = level_limit,
                            .links = WalkLinks::record,
                            .side_by_side = true,
                            .looks_at_file = std::move(looks_at_file)});
}

struct KeptWalk {
    Walked entries;
};

// What proves a walk: every entry it looked at, with the version it saw.
std::vector<MemoInput> looked_entries(const Walked& entries) {
    std::vector<MemoInput> inputs;
    for (const EntryIdentity& entry : entries) {
        if (entry.looked_at()) {
            inputs.push_back({entry.path, FinalLink::refuse, entry.version});
        }
    }
    return inputs;
}

std::size_t walk_bytes(const Walked& entries) {
    std::size_t bytes = 0;
    for (const EntryIdentity& entry : entries) {
        bytes += sizeof(entry) + entry.path.size();
    }
    return bytes;
}

}  // namespace

void TreeIdentities::add_tree(const std::filesystem::path& path, std::size_t level_limit,
                              std::function<bool(std::string_view name)> looks_at_file) {
    Walked tree = walk_of(path, level_limit, std::move(looks_at_file));
    std::move(tree.begin(), tree.end(), std::back_inserter(m_entries));
}

void TreeIdentities::add_kept_tree(const std::filesystem::path& path, std::size_t level_limit,
                                   std::string_view rule,
                                   const std::function<bool(std::string_view name)>& looks_at_file,
                                   const std::timespec& read_started) {
    const std::string key = "tree-walk:" + std::string(rule) + "\n" + path.native();
    if (const std::shared_ptr<const KeptWalk> kept = file_memo().find<KeptWalk>(key)) {
        m_entries.insert(m_entries.end(), kept->entries.begin(), kept->entries.end());
        return;
    }
    Walked walked = walk_of(path, level_limit, looks_at_file);
    std::vector<MemoInput> inputs = looked_entries(walked);
    const std::vector<std::optional<FileVersion>> versions = versions_now(inputs);
    const std::size_t bytes = walk_bytes(walked);
    file_memo().keep(key, std::move(inputs), versions, read_started, KeptWalk{walked}, bytes);
    std::move(walked.begin(), walked.end(), std::back_inserter(m_entries));
}

bool TreeIdentities::settled_before(const std::timespec& read_started, const std::filesystem::path& own_outputs) const {
    const std::string outputs = own_outputs.empty() ? std::string() : own_outputs.native() + "/";
    return std::all_of(m_entries.begin(), m_entries.end(), [&](const EntryIdentity& entry) {
        const bool own = !outputs.empty() && entry.path.starts_with(outputs);
        return own || !entry.version || settled_for_reuse(*entry.version, read_started);
    });
}

SeenIdentities::SeenIdentities(TreeIdentities identities) : m_identities(std::move(identities)) {
    const std::vector<EntryIdentity>& entries = m_identities.entries();
    m_by_path.reserve(entries.size());
    for (const EntryIdentity& entry : entries) {
        // A path recorded twice (two trees that overlap) keeps its first record: both are from this walk.
        if (entry.looked_at()) {
            m_by_path.emplace(entry.path, &entry);
        }
    }
}

const EntryIdentity* SeenIdentities::find(std::string_view path) const {
    const auto found = m_by_path.find(path);
    return found == m_by_path.end() ? nullptr : found->second;
}

}  // namespace zarn::platform::fs
