#include "app/projects/explorer/file_manager.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cerrno>
#include <thread>

#include "platform/fs/fd.hpp"

extern char** environ;

namespace zarn::app::projects {

namespace fs = std::filesystem;

namespace {

bool names_folder(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool names_regular_file(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The folder holding `path`; a bare name lies in the working directory.
fs::path folder_of(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Starts the program on one folder without waiting for it. The folder is one argument that can
// never read as an option; a thread of its own reaps the program whenever it ends.
Result<void> start_detached(std::string_view program, const fs::path& folder) {
    std::string argument = folder.string();
    if (argument.starts_with('-')) {
        argument = "./" + argument;
    }
    std::string name(program);
    char* argv[] = {name.data(), argument.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int started = ::posix_spawnp(&pid, name.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (started != 0) {
        return fail(platform::fs::SystemError{started}.text());
    }
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace

Result<void> show_in_folder(const fs::path& path, std::string_view program) {
    return start_detached(program, names_folder(path) ? path : folder_of(path));
}

Result<void> open_path_in_explorer(const fs::path& path, std::string_view program) {
    fs::path folder;
    if (names_regular_file(path)) {
        // The file manager cannot select a file: its folder is shown.
        folder = folder_of(path);
    } else if (names_folder(path)) {
        folder = path;
    } else if (path.has_parent_path() && names_folder(path.parent_path())) {
        folder = path.parent_path();
    } else {
        return fail("路径不存在：{}", path.string());
    }
    if (auto started = start_detached(program, folder); !started) {
        return fail("无法打开资源管理器：{}", started.error().message);
    }
    return {};
}

}  // namespace zarn::app::projects
