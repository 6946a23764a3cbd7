/*
 * Decides whether a path belongs to the project folders, and unlinks single entries. One check
 * resolves only the folder of a path, so a link is judged by its own place; the other follows the
 * link to its target. Both end in the same comparison against the resolved root.
 */
#include "app/projects/management/project_placement.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// The system's own limit on the links it follows in one path.
constexpr int k_max_link_hops = 40;

// The last component need not exist and is never followed. A path ending in a slash has no
// filename and gives none.
std::optional<fs::path> placed_path(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error).lexically_normal();
    if (error || !absolute.has_filename()) {
        return std::nullopt;
    }
    const fs::path folder = fs::canonical(absolute.parent_path(), error);
    return error ? std::nullopt : std::optional<fs::path>(folder / absolute.filename());
}

// Expects a resolved path. Whole components are compared, so /a/bc is not below /a/b, and a path
// equal to the root runs out of components and is not below it. A root that cannot be resolved
// contains nothing.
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

bool leads_inside_roots(const fs::path& path, std::span<const fs::path> roots) {
    std::error_code error;
    fs::path target = path;
    // A dangling link is judged by where it points, hop by hop, as the system would follow it.
    for (int hops = 0; disk::is_link(target); ++hops) {
        const fs::path next = fs::read_symlink(target, error);
        // Forty links may be followed; the forty-first answers false, which also ends a loop.
        if (error || hops == k_max_link_hops) {
            return false;
        }
        // A relative target counts from the link's own folder; an absolute one replaces the whole
        // path.
        target = target.parent_path() / next;
    }
    // Accepts a path whose last parts do not exist, as a dangling link's target.
    target = fs::weakly_canonical(target, error);
    return !error &&
           std::ranges::any_of(roots, [&](const fs::path& root) { return lies_below(target, root); });
}

Result<void> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) {
        return fail(platform::fs::SystemError{errno}.text());
    }
    return {};
}

}  // namespace zarn::app::projects
