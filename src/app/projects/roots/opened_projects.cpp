/*
 * Remembers documents by canonical path, so a link or a differently spelled path to a recorded
 * file is found too; `add` and `contains` share the set under one mutex.
 */
#include "app/projects/roots/opened_projects.hpp"
#include "platform/fs/disk.hpp"

#include <optional>

namespace zarn::app::projects {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

std::optional<fs::path> canonical_file(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (error || !disk::is_file(canonical)) {
        return std::nullopt;
    }
    return canonical;
}

}  // namespace

void OpenedProjects::add(const fs::path& document) {
    if (std::optional<fs::path> canonical = canonical_file(document)) {
        const std::scoped_lock lock(m_mutex);
        m_documents.insert(*std::move(canonical));
    }
}

bool OpenedProjects::contains(const fs::path& path) const {
    // Resolved before locking, so slow disk access holds up no other caller; a file deleted since
    // `add` no longer matches.
    const std::optional<fs::path> canonical = canonical_file(path);
    const std::scoped_lock lock(m_mutex);
    return canonical && m_documents.contains(*canonical);
}

}  // namespace zarn::app::projects
