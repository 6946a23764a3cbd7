#include <sys/stat.h>
#include <cerrno>
#include <optional>

#include "app/projects/management/project_management.hpp"
#include "app/projects/management/project_placement.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;

Result<void> delete_project(const fs::path& path, std::span<const fs::path> roots) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return fail("Project path not found");
    }
    const std::optional<fs::path> placed = placed_inside_roots(path, roots);
    if (!placed) {
        return fail("Refusing to delete outside the project folders: {}", path.string());
    }
    std::error_code error;
    if (S_ISDIR(status.st_mode)) {
        fs::remove_all(*placed, error);
        return error ? fail(error.message()) : Result<void>();
    }
    if (!S_ISREG(status.st_mode)) {
        return fail("Invalid path type");
    }
    if (::unlink(placed->c_str()) != 0) {
        return fail(platform::fs::SystemError{errno}.text());
    }
    return {};
}

}  // namespace zarn::app::projects
