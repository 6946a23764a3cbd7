#pragma once

#include <filesystem>
#include <mutex>
#include <set>

namespace zarn::app::projects {

// The project documents the user opened or saved this run, wherever they lie. A project opened from
// outside the project folders is one the app works on, yet only that document: nothing beside it is let
// in, and only a path that loaded or saved as a project document gets here.
class OpenedProjects {
public:
    // Records the document by its canonical path; a path that does not resolve is not recorded.
    void add(const std::filesystem::path& document);
    // Whether `path` resolves to a recorded document.
    bool contains(const std::filesystem::path& path) const;

private:
    mutable std::mutex m_mutex;
    std::set<std::filesystem::path> m_documents;
};

}  // namespace zarn::app::projects
