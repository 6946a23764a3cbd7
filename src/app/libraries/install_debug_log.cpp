/*
 * Keeps a size-bounded text log in the data root. An append first moves an oversized file aside,
 * then opens or creates the log and adds one stamped entry. Reading returns the tail of the
 * current file only, not of the one moved aside.
 */
#include "app/libraries/install_debug_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::libraries {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

std::string install_debug_log_stamp(std::chrono::system_clock::time_point moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // The remainder keeps the sign of the count, so a value of -1 is shifted to 999 and the field
    // stays three digits wide.
    return fmt::format("[{}.{:03}] ", text, millis < 0 ? millis + 1000 : millis);
}

void append_install_debug_log(const fs::path& data_root, std::string_view message) {
    const fs::path path = data_root / k_install_debug_log_file;
    if (const disk::Entry entry = disk::entry(path, disk::Links::follow);
        entry.kind == disk::Kind::file && entry.size > k_install_debug_log_max_bytes) {
        // A failed rename is ignored, and the entry then goes to the end of the oversized file.
        std::error_code error;
        fs::rename(path, data_root / (std::string(k_install_debug_log_file) + ".1"), error);
    }
    // O_NOFOLLOW makes the open fail when the log itself is a symbolic link. The mode applies only
    // when the file is created.
    const platform::fs::Fd file(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid()) {
        return;
    }
    const std::string entry =
        install_debug_log_stamp(disk::wall_now()) + std::string(message) + "\n";
    (void)platform::fs::write_all(file, entry);
}

Result<std::string> read_install_debug_log(const fs::path& data_root) {
    const fs::path path = data_root / k_install_debug_log_file;
    if (!disk::exists(path, disk::Links::own)) {
        // A missing log is a successful result with this text, not an error.
        return "No log file found at " + path.string();
    }
    const platform::fs::Fd file = ZARN_TRY(platform::fs::open_regular_no_follow(path));
    struct stat status {};
    // A file of 1048586 bytes is read from offset 10, which leaves exactly the limit for the
    // bounded read.
    if (disk::look(file.get(), status) == 0 &&
        static_cast<std::uint64_t>(status.st_size) > k_install_debug_log_max_bytes) {
        ::lseek(file.get(), status.st_size - static_cast<off_t>(k_install_debug_log_max_bytes), SEEK_SET);
    }
    const std::string bytes = ZARN_TRY(platform::fs::read_bounded(file, k_install_debug_log_max_bytes, path));
    // The jump to the tail can land inside a multi-byte character, so the bytes are repaired
    // before they are returned as text.
    return text::to_valid_utf8(bytes);
}

}  // namespace zarn::app::libraries
