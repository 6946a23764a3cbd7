#include "engine/sysroot/version_folders.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "base/text/utf8.hpp"
#include "engine/sysroot/version_text.hpp"

namespace zarn::engine::sysroot {

Result<std::filesystem::path> newest_version_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return fail_with_cause("Cannot read " + folder.string(), Error(error.message()));
    }
    std::optional<std::filesystem::path> newest;
    std::string newest_name;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) {
            break;
        }
        std::error_code kind_error;
        if (!entries->is_directory(kind_error)) {
            continue;
        }
        std::string name = text::to_valid_utf8(entries->path().filename().string());
        // The same ordering as every other choice of an installed version, so that property resolution
        // and the toolchain identity always pick the same folder; the first of equal names is kept.
        if (!newest || compare_version_texts(name, newest_name) == std::strong_ordering::greater) {
            newest = entries->path();
            newest_name = std::move(name);
        }
    }
    if (!newest) {
        return fail("No version directories found");
    }
    return *newest;
}

}  // namespace zarn::engine::sysroot
