/*
 * Picks a per-user folder for temporary files, creates it when missing and accepts it only if it
 * is a real folder of that user, closed to everyone else. The location comes from the environment
 * or falls back to a name under /tmp; the folder is then made, opened, and judged by the status of
 * the open descriptor. A folder that already existed is judged as found: its mode is not repaired.
 */
#include "platform/fs/private_temp_root.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/fs/fd.hpp"

namespace zarn::platform::fs {

namespace {

constexpr mode_t k_private_mode = 0700;

std::optional<std::string_view> usable_runtime_dir() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr) {
        return std::nullopt;
    }
    // stat follows links, so a link to a folder counts as a runtime folder here;
    // ensure_private_folder refuses a link only as the last component.
    struct stat status {};
    if (::stat(value, &status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    // The view points into the environment itself, so it must be used before the variable is
    // changed.
    return std::string_view(value);
}

}  // namespace

std::filesystem::path private_temp_root_path(std::optional<std::string_view> runtime_dir, uid_t uid) {
    if (runtime_dir && !runtime_dir->empty() && runtime_dir->front() == '/') {
        return std::filesystem::path(*runtime_dir) / "zarn";
    }
    return std::filesystem::path("/tmp") / ("zarn-" + std::to_string(uid));
}

Result<void> check_private_folder(const std::filesystem::path& path, const struct stat& status, uid_t uid) {
    if (S_ISLNK(status.st_mode) || !S_ISDIR(status.st_mode)) {
        return fail("private temporary folder is not a real folder: {}", path.string());
    }
    if (status.st_uid != uid) {
        return fail("private temporary folder belongs to another user: {}", path.string());
    }
    if ((status.st_mode & 077) != 0) {
        return fail("private temporary folder is open to other users: {}", path.string());
    }
    return {};
}

Result<std::filesystem::path> ensure_private_folder(const std::filesystem::path& path, uid_t uid) {
    // EEXIST says only that some entry has the name, perhaps a file or a link; the open and the
    // checks below decide whether it will do.
    const bool created = ::mkdir(path.c_str(), k_private_mode) == 0;
    if (!created && errno != EEXIST) {
        return fail("cannot create private temporary folder {}: {}", path.string(),
                    SystemError{errno}.text());
    }
    // Checks go through the opened folder so the entry cannot be swapped between check and use.
    Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        if (errno == ELOOP || errno == ENOTDIR) {
            return fail("private temporary folder is not a real folder: {}", path.string());
        }
        return fail("cannot open private temporary folder {}: {}", path.string(), SystemError{errno}.text());
    }
    // The umask may have narrowed a folder we just made further than 0700 (to unusable).
    if (created && ::fchmod(folder.get(), k_private_mode) != 0) {
        return fail("cannot set the mode of {}: {}", path.string(), SystemError{errno}.text());
    }
    // Read after fchmod, so that a folder made under a narrow umask is judged by its final mode.
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) {
        return fail("cannot inspect {}: {}", path.string(), SystemError{errno}.text());
    }
    ZARN_TRY(check_private_folder(path, status, uid));
    return path;
}

std::filesystem::path private_temp_root_location() {
    return private_temp_root_path(usable_runtime_dir(), ::getuid());
}

Result<std::filesystem::path> private_temp_root() {
    return ensure_private_folder(private_temp_root_location(), ::getuid());
}

}  // namespace zarn::platform::fs
