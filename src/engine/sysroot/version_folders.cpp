#include "engine/sysroot/version_folders.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "base/text/utf8.hpp"
#include "engine/sysroot/version_text.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::sysroot {

Result<std::filesystem::path> newest_version_folder(const std::filesystem::path& folder) {
    const auto entries = platform::fs::folder_entries(folder);
    if (!entries) {
        return fail_with_cause("Cannot read " + folder.string(), Error(entries.error().text()));
    }
    std::optional<std::filesystem::path> newest;
    std::string newest_name;
    for (const platform::fs::FolderEntry& entry : *entries) {
        if (platform::fs::followed_kind(entry) != platform::fs::disk::Kind::folder) {
            continue;
        }
        std::string name = text::to_valid_utf8(entry.path.filename().string());
        // The same ordering as every other choice of an installed version, so that property resolution
        // and the toolchain identity always pick the same folder; the first of equal names is kept.
        if (!newest || compare_version_texts(name, newest_name) == std::strong_ordering::greater) {
            newest = entry.path;
            newest_name = std::move(name);
        }
    }
    if (!newest) {
        return fail("No version directories found");
    }
    return *newest;
}

}  // namespace zarn::engine::sysroot
