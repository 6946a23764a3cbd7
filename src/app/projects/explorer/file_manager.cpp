#include "app/projects/explorer/file_manager.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "base/log/app_logger.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"

extern char** environ;

namespace zarn::app::projects {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// The folder holding `path`; a bare name lies in the working directory.
fs::path folder_of(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// How long the opener's verdict is awaited. xdg-open ends at once when nothing can show the folder; a
// file manager it runs itself may keep it going while its window is open, which counts as shown.
constexpr int k_verdict_wait_ms = 3000;

// The exit code xdg-open gives for a folder that does not exist.
constexpr int k_missing_folder_code = 2;

// Why the opener could not show the folder, from its exit code (the codes xdg-open documents).
std::string opener_failure(int code) {
    switch (code) {
        case k_missing_folder_code:
            return "the folder does not exist";
        case 3:
            return "no program that can show folders is installed (xdg-open found none); install a file "
                   "manager";
        default:
            return fmt::format("the file manager could not show the folder (xdg-open exit code {})", code);
    }
}

void reap_in_background(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// The folder written absolute: the opener reads a relative text such as "javascript:alert(1)" or
// "steam://run/123" as an address, and one starting with "-" as an option.
std::string absolute_text(const fs::path& folder) {
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error).lexically_normal();
    if (!absolute.has_filename() && absolute.has_relative_path()) {
        absolute = absolute.parent_path();
    }
    return absolute.string();
}

// Starts the program on one folder and waits a moment for its verdict. The folder is one absolute
// argument; an opener still running after the wait is reaped by a thread of its own.
Result<void> start_opener(std::string_view program, const fs::path& folder) {
    std::string argument = absolute_text(folder);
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
    const platform::fs::Fd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    pollfd watch{.fd = ended.get(), .events = POLLIN, .revents = 0};
    int ready = 0;
    while (ended.valid() && (ready = ::poll(&watch, 1, k_verdict_wait_ms)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) {
        reap_in_background(pid);
        return {};
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return fail(opener_failure(WEXITSTATUS(status)));
    }
    return {};
}

// Shows a file selected through the file manager service; where that cannot be had, the opener shows
// its folder and the log says why the file is not selected.
Result<void> show_file(const fs::path& file, const Desktop& desktop) {
    const Result<void> selected = show_item_selected(file, desktop.bus_address);
    if (selected) {
        return {};
    }
    log::warn("[FileManager] Cannot select {} in the file manager ({}); its folder is opened instead",
              file.string(), selected.error().message);
    return start_opener(desktop.opener, folder_of(file));
}

}  // namespace

Result<void> show_in_folder(const fs::path& path, const Desktop& desktop) {
    if (disk::is_file(path)) {
        return show_file(path, desktop);
    }
    const fs::path folder = disk::is_folder(path) ? path : folder_of(path);
    // Only a folder that is there is shown: anything else the opener would take for an address.
    if (!disk::is_folder(folder)) {
        return fail(opener_failure(k_missing_folder_code));
    }
    return start_opener(desktop.opener, folder);
}

Result<void> open_path_in_explorer(const fs::path& path, const Desktop& desktop) {
    Result<void> shown;
    if (disk::is_file(path)) {
        shown = show_file(path, desktop);
    } else if (disk::is_folder(path)) {
        shown = start_opener(desktop.opener, path);
    } else if (path.has_parent_path() && disk::is_folder(path.parent_path())) {
        shown = start_opener(desktop.opener, path.parent_path());
    } else {
        return fail("路径不存在：{}", path.string());
    }
    if (!shown) {
        return fail("无法打开资源管理器：{}", shown.error().message);
    }
    return {};
}

}  // namespace zarn::app::projects
