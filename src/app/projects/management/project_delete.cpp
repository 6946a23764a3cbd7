#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <optional>

#include "app/projects/management/project_management.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;

namespace {

// The path with its folder resolved and its own last component kept as it is, so a link is judged
// by where it sits, not where it points.
std::optional<fs::path> placed_path(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error).lexically_normal();
    if (error || !absolute.has_filename()) {
        return std::nullopt;
    }
    const fs::path folder = fs::canonical(absolute.parent_path(), error);
    return error ? std::nullopt : std::optional<fs::path>(folder / absolute.filename());
}

bool lies_below(const fs::path& path, const fs::path& root) {
    std::error_code error;
    const fs::path canonical_root = fs::canonical(root, error);
    if (error) {
        return false;
    }
    auto inner = path.begin();
    for (auto outer = canonical_root.begin(); outer != canonical_root.end(); ++outer, ++inner) {
        if (inner == path.end() || *inner != *outer) {
            return false;
        }
    }
    return inner != path.end();
}

}  // namespace

Result<void> delete_project(const fs::path& path, std::span<const fs::path> roots) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return fail("Project path not found");
    }
    const std::optional<fs::path> placed = placed_path(path);
    if (!placed ||
        std::ranges::none_of(roots, [&](const fs::path& root) { return lies_below(*placed, root); })) {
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
