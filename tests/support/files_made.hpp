#pragma once

#include <filesystem>

namespace zarn::testing {

// The files made in one folder, counted by the kernel (inotify): a write through a temporary file makes
// one beside its target, so this counts the writes tried there, whether they succeeded or not.
class FilesMade {
public:
    explicit FilesMade(const std::filesystem::path& folder);
    ~FilesMade();
    FilesMade(const FilesMade&) = delete;
    FilesMade& operator=(const FilesMade&) = delete;

    // How many were made since the last call.
    int since();

private:
    int m_watch = -1;
};

}  // namespace zarn::testing
