/*
 * Answers three questions about library roots: how new their newest source is, which declared
 * dependencies none of them provides, and which files their source layout holds. The first goes
 * through the signature code's file listing, the last walks the layout itself, and the dependency
 * query reads each root's properties text. A root without a usable folder or properties text adds
 * nothing and is not reported as an error.
 */
#include "engine/pipeline/library_trees/library_tree_queries.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "base/path_text/path_order.hpp"
#include "base/path_text/path_text.hpp"
#include "engine/build_services/library_names.hpp"
#include "engine/build_services/library_paths.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "engine/pipeline/library_trees/library_tree_signature.hpp"

namespace zarn::engine::pipeline::library_trees {

namespace fs = std::filesystem;

namespace {

// Lower case and without the dot, to match what lower_extension returns: "a.CPP" gives "cpp" and
// counts, while a .properties or .txt file does not.
constexpr std::array<std::string_view, 13> k_source_extensions = {
    "c", "h", "s", "cc", "hh", "cpp", "cxx", "hpp", "hxx", "inc", "ipp", "tpp", "ino"};

bool is_source_file(const fs::path& file) {
    const std::optional<std::string> extension = libraries::lower_extension(file);
    return extension && std::find(k_source_extensions.begin(), k_source_extensions.end(), *extension) !=
                            k_source_extensions.end();
}

}  // namespace

platform::fs::uint128 newest_library_source_mtime_ms(const std::vector<fs::path>& roots) {
    platform::fs::uint128 newest = 0;
    for (const fs::path& root : roots) {
        // The list of files may come from a memo, but each file's time is read anew, so an edit
        // that leaves the folders unchanged still shows.
        for (const fs::path& file : collect_library_root_files(root)) {
            if (is_source_file(file)) {
                newest = std::max(newest, platform::fs::file_modified_millis(file));
            }
        }
    }
    return newest;
}

std::vector<std::string> unresolved_declared_library_dependencies(const std::vector<fs::path>& roots) {
    // Collected over all roots before any is examined, so a root may depend on one that comes
    // later in the list.
    const std::set<std::string> provided = build_services::library_entry_files(roots);
    std::set<std::string> unresolved;
    for (const fs::path& root : roots) {
        const auto properties = build_services::read_library_properties_text(root);
        if (!properties) {
            continue;
        }
        for (const std::string& declared : build_services::parse_library_depends(*properties)) {
            // Both sides are compared as keys, not as written: "Sensor Kit" becomes "sensorkit". A
            // name with nothing usable in it, such as "***", becomes the empty key and is still
            // reported.
            std::string key = libraries::lowercase_path_key(declared);
            if (!provided.contains(key)) {
                unresolved.insert(std::move(key));
            }
        }
    }
    return {unresolved.begin(), unresolved.end()};
}

std::vector<fs::path> library_tree_files(const fs::path& root) {
    // A root that is itself a link has no canonical form here and gives an empty list.
    const auto canonical = build_services::canonicalize_real_dir_utf8(root);
    if (!canonical) {
        return {};
    }
    std::vector<fs::path> files;
    for (const build_services::SourceWalk& walk :
         build_services::source_layout_walks(*canonical, build_services::read_source_layout(*canonical))) {
        build_services::collect_files_within_root(*canonical, walk.folder, walk.level_limit,
                                                  build_services::DotFolders::skip, files);
    }
    // The walks yield canonical paths. They are moved below the root as given before sorting,
    // because the order is taken from the text relative to that root.
    files = path_text::rebase_paths(files, *canonical, root);
    std::stable_sort(files.begin(), files.end(), [&](const fs::path& a, const fs::path& b) {
        return path_text::order_paths_by_relative_text(root, a, b);
    });
    // unique removes only neighbours, so it relies on the sort above to bring equal paths
    // together.
    files.erase(std::unique(files.begin(), files.end(),
                            [](const fs::path& a, const fs::path& b) {
                                return path_text::to_forward_slash_path(a) ==
                                       path_text::to_forward_slash_path(b);
                            }),
                files.end());
    return files;
}

}  // namespace zarn::engine::pipeline::library_trees
