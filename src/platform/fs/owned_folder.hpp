#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

namespace zarn::platform::fs {

// A folder that is removed with its content unless released.
class OwnedFolder {
public:
    explicit OwnedFolder(std::filesystem::path path) : m_path(std::move(path)) {}
    OwnedFolder(const OwnedFolder&) = delete;
    OwnedFolder& operator=(const OwnedFolder&) = delete;
    ~OwnedFolder() {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    const std::filesystem::path& path() const { return m_path; }
    void release() { m_path.clear(); }

private:
    std::filesystem::path m_path;
};

}  // namespace zarn::platform::fs
