/*
 * Opens and locks a folder on construction and, unless `release` was called, removes it with its
 * content on destruction.
 */
#include "platform/fs/owned_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <system_error>
#include <utility>

namespace zarn::platform::fs {

OwnedFolder::OwnedFolder(std::filesystem::path path)
    : m_path(std::move(path)), m_lock(::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    if (m_lock.valid() && ::flock(m_lock.get(), LOCK_EX | LOCK_NB) != 0) {
        m_lock.reset();
    }
}

OwnedFolder::~OwnedFolder() {
    if (!m_path.empty()) {
        std::error_code ignored;
        // The lock is still held here, as `m_lock` is destroyed after this body.
        std::filesystem::remove_all(m_path, ignored);
    }
}

void OwnedFolder::release() {
    m_path.clear();
    m_lock.reset();
}

}  // namespace zarn::platform::fs
