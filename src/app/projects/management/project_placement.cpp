#include "app/projects/management/project_placement.hpp"

#include <algorithm>

namespace zarn::app::projects {

namespace fs = std::filesystem;

namespace {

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

std::optional<fs::path> placed_inside_roots(const fs::path& path, std::span<const fs::path> roots) {
    std::optional<fs::path> placed = placed_path(path);
    if (!placed ||
        std::ranges::none_of(roots, [&](const fs::path& root) { return lies_below(*placed, root); })) {
        return std::nullopt;
    }
    return placed;
}

}  // namespace zarn::app::projects
