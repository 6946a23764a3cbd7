#include "platform/fs/tree_identity.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace zarn::platform::fs {

void TreeIdentities::add_tree(const std::filesystem::path& path, std::size_t level_limit,
                              std::function<bool(std::string_view name)> looks_at_file) {
    std::vector<EntryIdentity> tree = walk_tree(path, {.depth = level_limit,
                                                       .links = WalkLinks::record,
                                                       .side_by_side = true,
                                                       .looks_at_file = std::move(looks_at_file)});
    std::move(tree.begin(), tree.end(), std::back_inserter(m_entries));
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
