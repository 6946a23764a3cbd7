#include "app/export/export_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "base/uuid/uuid.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::exports {

namespace disk = platform::fs::disk;

namespace fs = platform::fs;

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

bool nothing_at(const std::string& path) {
    const disk::Entry entry = disk::entry(path, disk::Links::own);
    return !entry.exists() && entry.error == 0;
}

Result<fs::TempFile> create_export_temp(const std::string& output, const std::string& prefix,
                                        std::string_view failure) {
    const auto uuid = uuid::random_uuid_v4();
    if (!uuid) {
        return fail(fmt::format(fmt::runtime(failure), uuid.error().message));
    }
    // The output is a path the page's scope resolved: its folder is reached with no link on the way.
    auto temp = fs::TempFile::create_in_resolved(std::filesystem::path(output).parent_path(),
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

void withdraw_export(const fs::TempFile& installed, const std::string& output) {
    struct stat ours {};
    const auto there = fs::stat_no_follow(output);
    if (disk::look(installed.file().get(), ours) == 0 && there && there->st_dev == ours.st_dev &&
        there->st_ino == ours.st_ino) {
        ::unlink(output.c_str());
    }
}

}  // namespace zarn::app::exports
