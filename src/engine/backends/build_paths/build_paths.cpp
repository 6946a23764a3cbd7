/*
 * Admits a path only when it names real folders under the builds root, in two passes: component by
 * component without following links, then once more on the canonical forms. A refusal, including
 * one from a filesystem error, comes back as an empty optional.
 */
#include "engine/backends/build_paths/build_paths.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "base/text/utf8.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/path_guard.hpp"

namespace zarn::engine::backends {

namespace {

namespace fs = std::filesystem;

bool is_real_folder(const fs::path& path) {
    const auto status = platform::fs::stat_no_follow(path);
    return status && S_ISDIR(status->st_mode);
}

// Strictly below: every component of `root` starts `path` and at least one follows.
bool lies_below(const fs::path& path, const fs::path& root) {
    // Compares whole components, so /b2 does not lie below /b. For /b and /b/v9 the root runs out
    // first and v9 is left over; equal paths leave nothing over and fail.
    const auto [root_end, path_rest] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end() && path_rest != path.end();
}

}  // namespace

std::optional<fs::path> resolve_in_builds_root(const fs::path& builds_root, const fs::path& path) {
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    const auto canonical_root = platform::fs::require_ordinary_directory(builds_root);
    if (!canonical_root || !text::is_valid_utf8(canonical_root->string()) || !lies_below(path, builds_root)) {
        return std::nullopt;
    }
    fs::path walked = builds_root;
    // lies_below has shown that the path starts with the root's components, so this skip stays in
    // range.
    for (auto component = std::next(path.begin(), std::distance(builds_root.begin(), builds_root.end()));
         component != path.end(); ++component) {
        // A trailing slash gives an empty last component, so "v9/" is refused too.
        if (*component == ".." || *component == "." || component->empty()) {
            return std::nullopt;
        }
        walked /= *component;
        if (!is_real_folder(walked)) {
            return std::nullopt;
        }
    }
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    if (error || !lies_below(canonical, *canonical_root)) {
        return std::nullopt;
    }
    return canonical;
}

}  // namespace zarn::engine::backends
