#include "app/export/export_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "base/uuid/uuid.hpp"

namespace zarn::app::exports {

namespace fs = platform::fs;

fs::SystemResult<struct stat> lstat_path(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return fs::last_system_error();
    }
    return status;
}

fs::SystemResult<fs::Fd> open_ordinary(const std::string& path) {
    // Non-blocking so a FIFO put in a file's place cannot hold the export.
    fs::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file.valid()) {
        return fs::last_system_error();
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return fs::last_system_error();
    }
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(fs::SystemError{EINVAL});
    }
    return file;
}

fs::SystemResult<std::string> read_capped(const fs::Fd& file, std::uint64_t cap) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() <= cap) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return fs::last_system_error();
        }
        if (count == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
}

Result<fs::TempFile> create_export_temp(const std::string& output, const std::string& prefix,
                                        std::string_view failure) {
    const auto uuid = uuid::random_uuid_v4();
    if (!uuid) {
        return fail(fmt::format(fmt::runtime(failure), uuid.error().message));
    }
    auto temp = fs::TempFile::create(std::filesystem::path(output).parent_path(),
                                     prefix + uuid::to_hyphenated_text(*uuid), 0600);
    if (!temp) {
        return fail(fmt::format(fmt::runtime(failure), temp.error().text()));
    }
    return std::move(*temp);
}

Result<void> install_export(fs::TempFile& temp, std::string_view bytes, const std::string& output,
                            const InstallTexts& texts) {
    if (auto written = fs::write_all(temp.file(), bytes); !written) {
        return fail(fmt::format(fmt::runtime(texts.write), written.error().text()));
    }
    if (auto synced = fs::sync(temp.file()); !synced) {
        return fail(fmt::format(fmt::runtime(texts.sync), synced.error().text()));
    }
    const std::string name = std::filesystem::path(output).filename().string();
    if (auto moved = temp.move_into_place(name, fs::ExistingFile::keep); !moved) {
        return fail(fmt::format(fmt::runtime(texts.install), moved.error().text()));
    }
    return {};
}

}  // namespace zarn::app::exports
