/*
 * Checks a backup path's file name and tests whether at least one of several paths exists.
 */
#include "engine/pipeline/native_relink_handoff/native_relink_handoff.hpp"

#include <sys/stat.h>

#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::pipeline {

// A path ending in a slash has an empty last part and is refused.
Result<std::string> samd_backup_file_name(const std::filesystem::path& backup) {
    const std::filesystem::path name = backup.filename();
    const std::string& text = name.native();
    if (text.empty() || text == "." || text == ".." || !text::is_valid_utf8(text)) {
        return fail("SAMD NativeRelink backup file name is invalid");
    }
    return text;
}

bool any_path_exists(std::span<const std::filesystem::path> paths) {
    for (const std::filesystem::path& path : paths) {
        struct stat status {};
        // A failed look, whatever its cause, counts as absent; an empty list gives false.
        if (platform::fs::disk::look_following(path.c_str(), status) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace zarn::engine::pipeline
