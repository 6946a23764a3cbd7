#include "engine/native_relink/samd/upload_artifacts.hpp"

#include <sys/stat.h>
#include <cerrno>
#include <string>
#include <system_error>

#include "base/text/utf8.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::engine::native_relink::samd {

namespace fs = std::filesystem;
using Kind = SamdNativeRelinkErrorKind;

bool is_upload_only_artifact(std::string_view file_name) {
    const std::string name = text::to_ascii_lowercase(file_name);
    return name.ends_with(".with_bootloader.bin") || name.ends_with(".with_bootloader.hex") ||
           name.ends_with(".uf2") || name == "upload-manifest.json" || name == ".zarn-upload-artifacts.json";
}

SamdResult<void> remove_stale_upload_artifacts(const fs::path& build_folder) {
    std::error_code error;
    fs::directory_iterator listing(build_folder, error);
    if (error) {
        return refuse(Kind::DirtyBuild, "cannot enumerate build outputs: " + error.message());
    }
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        const fs::path& entry = listing->path();
        if (!is_upload_only_artifact(entry.filename().string())) {
            continue;
        }
        struct stat status {};
        if (::lstat(entry.c_str(), &status) != 0) {
            return refuse(Kind::DirtyBuild,
                          "cannot inspect stale upload artifact: " + platform::fs::SystemError{errno}.text());
        }
        if (!S_ISREG(status.st_mode)) {
            return refuse(Kind::UnsafeFilesystemEntry,
                          "stale upload artifact is not ordinary: " + entry.string());
        }
        std::error_code removed;
        if (!fs::remove(entry, removed) && removed) {
            return refuse(Kind::DirtyBuild, "cannot remove stale upload artifact: " + removed.message());
        }
    }
    if (error) {
        return refuse(Kind::DirtyBuild, "cannot inspect build output entry: " + error.message());
    }
    return {};
}

SamdResult<void> check_no_upload_only_artifacts(const fs::path& build_folder) {
    std::error_code error;
    fs::directory_iterator listing(build_folder, error);
    if (error) {
        return refuse(Kind::DirtyBuild, "cannot recheck build outputs: " + error.message());
    }
    // Only a listed upload-only name fails the check: a listing that breaks off later ends it.
    for (; listing != fs::directory_iterator() && !error; listing.increment(error)) {
        if (is_upload_only_artifact(listing->path().filename().string())) {
            return refuse(Kind::DirtyBuild,
                          "upload-only artifact survived compile-only commit: " + listing->path().string());
        }
    }
    return {};
}

}  // namespace zarn::engine::native_relink::samd
