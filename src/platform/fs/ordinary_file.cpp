#include "platform/fs/ordinary_file.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <unistd.h>
#include <sys/stat.h>

#include "base/error/error.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::platform::fs {

namespace {

Fd open_without_links(int folder, const std::filesystem::path& path, int flags) {
    return Fd(disk::open_resolving(folder, path.c_str(), flags, RESOLVE_NO_SYMLINKS));
}

// Opened non-blocking, so that a FIFO or device at the path cannot hold the open up.
SystemResult<Fd> open_non_blocking(int folder, const std::filesystem::path& path, FinalLink final_link) {
    ZARN_TRY(refuse_nul(path.native()));
    const int no_follow = final_link == FinalLink::follow ? 0 : O_NOFOLLOW;
    Fd file = final_link == FinalLink::refuse_any_link
                  ? open_without_links(folder, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | no_follow)
                  : Fd(disk::open(folder, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | no_follow));
    if (!file.valid()) {
        return last_system_error();
    }
    struct stat status {};
    if (disk::look(file.get(), status) != 0) {
        return last_system_error();
    }
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(SystemError{k_not_ordinary_file});
    }
    return file;
}

}  // namespace

SystemResult<Fd> open_ordinary_file_at(int folder, const std::filesystem::path& path, FinalLink final_link) {
    return open_non_blocking(folder, path, final_link);
}

SystemResult<Fd> open_ordinary_file(const std::filesystem::path& path, FinalLink final_link) {
    Fd file = ZARN_TRY(open_non_blocking(AT_FDCWD, path, final_link));
    // Reads of the ordinary file wait for data as usual. O_NONBLOCK is the only status flag the open
    // set that F_SETFL changes, so clearing them all needs no F_GETFL first.
    if (::fcntl(file.get(), F_SETFL, 0) != 0) {
        return last_system_error();
    }
    return file;
}

std::string open_error_text(const SystemError& error) {
    if (error.code == k_not_ordinary_file) {
        return "not an ordinary file (a folder, device, FIFO or socket)";
    }
    return error.text();
}

}  // namespace zarn::platform::fs
