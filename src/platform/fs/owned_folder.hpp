#pragma once

#include <filesystem>

#include "platform/fs/fd.hpp"

namespace zarn::platform::fs {

// A folder that is removed with its content unless released. While it is owned it holds an exclusive
// flock on the folder, so that `remove_abandoned_folders` knows a folder whose owner died from one in
// use. A folder made after the owner was constructed is not held.
class OwnedFolder {
public:
    explicit OwnedFolder(std::filesystem::path path);
    OwnedFolder(const OwnedFolder&) = delete;
    OwnedFolder& operator=(const OwnedFolder&) = delete;
    ~OwnedFolder();
    const std::filesystem::path& path() const { return m_path; }
    void release();

private:
    std::filesystem::path m_path;
    Fd m_lock;
};

}  // namespace zarn::platform::fs
