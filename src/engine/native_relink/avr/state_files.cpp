/*
 * Names the dirty marker of a state file and deletes state files, turning trouble into gate
 * refusals that carry a code and a detail text. Removal can be repeated, since a file that is
 * already gone counts as success.
 */
#include "engine/native_relink/avr/state_files.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/path_guard.hpp"

namespace zarn::engine::native_relink::avr {

namespace fs = std::filesystem;

GateResult<fs::path> dirty_marker_path(const fs::path& state_path) {
    if (!state_path.has_parent_path()) {
        return refuse(NativeRelinkGateCode::InvalidPath, "state path has no parent");
    }
    const std::string name = state_path.filename().string();
    // Encoding is checked before the safe-name rule, so a malformed name gets its own message.
    if (name.empty() || !text::is_valid_utf8(name)) {
        return refuse(NativeRelinkGateCode::InvalidPath, "state file name is not UTF-8");
    }
    if (!platform::fs::is_safe_file_name(name)) {
        return refuse(NativeRelinkGateCode::InvalidPath, "state file name or suffix is unsafe");
    }
    return state_path.parent_path() / (name + ".dirty");
}

GateResult<void> remove_state_file(const fs::path& path) {
    struct stat status {};
    if (platform::fs::disk::look(path.c_str(), status) != 0) {
        // Absence is the wanted end state. Other errors leave the file's kind unknown, so nothing
        // is deleted.
        if (errno == ENOENT) {
            return {};
        }
        return refuse(NativeRelinkGateCode::InvalidPath,
                      fmt::format("cannot inspect state file {}: {}", path.string(), std::strerror(errno)));
    }
    if (S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)) {
        return refuse(NativeRelinkGateCode::UnsafeFilesystemEntry,
                      fmt::format("refusing to remove non-regular state file: {}", path.string()));
    }
    // ENOENT here means that the file vanished after the look above, which is still success.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return refuse(NativeRelinkGateCode::DirtyBuild,
                      fmt::format("cannot remove state file {}: {}", path.string(), std::strerror(errno)));
    }
    return {};
}

GateResult<void> remove_state_file_pair(const fs::path& manifest, const fs::path& source_backup) {
    // The backup goes first, so a refused backup leaves the manifest in place and the call can be
    // repeated.
    if (GateResult<void> removed = remove_state_file(source_backup); !removed) {
        return removed;
    }
    return remove_state_file(manifest);
}

}  // namespace zarn::engine::native_relink::avr
