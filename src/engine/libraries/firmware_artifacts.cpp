/*
 * Picks the firmware files out of a build folder by name and returns them in a fixed order. The
 * top level is tried first and the deeper tree only if that gives nothing; both passes go through
 * push_firmware_artifact, which filters names and drops repeated path keys.
 */
#include "engine/libraries/firmware_artifacts.hpp"

#include <algorithm>

#include "base/text/utf8.hpp"
#include "engine/libraries/artifact_order.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/path_keys.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t k_artifact_levels = 4;

}  // namespace

void push_firmware_artifact(const stdfs::path& path, std::set<std::string>& keys,
                            std::vector<stdfs::path>& list) {
    const std::string name = path.filename().native();
    if (!platform::fs::disk::is_file(path) || !text::is_valid_utf8(name) || name.size() < 4) {
        return;
    }
    const std::string lower = text::to_ascii_lowercase(name);
    // Tested on the lower-cased name, so APP.HEX counts, while the path is stored in its own
    // spelling.
    const bool artifact = lower == "flash_args" || lower.ends_with(".hex") || lower.ends_with(".bin") ||
                          lower.ends_with(".uf2") || lower.ends_with(".elf") || lower.ends_with(".eep");
    // The key is recorded only for an artifact, and the first path with a given key is the one
    // kept.
    if (artifact && keys.insert(path_key(path)).second) {
        list.push_back(path);
    }
}

std::vector<stdfs::path> collect_firmware_artifacts(const stdfs::path& build_folder) {
    std::vector<stdfs::path> artifacts;
    // A missing build folder gives an empty list, not an error.
    if (!platform::fs::disk::is_folder(build_folder)) {
        return artifacts;
    }
    std::set<std::string> keys;
    for (const stdfs::path& entry : list_directory(build_folder)) {
        push_firmware_artifact(entry, keys, artifacts);
    }
    // One artifact at the top is enough to skip the walk: with app.elf there, a sub/app.hex is not
    // reported.
    if (artifacts.empty()) {
        platform::fs::walk_tree(build_folder, library_walk_rules(k_artifact_levels, DotFolders::walk),
                                [&](const platform::fs::EntryIdentity& entry) {
                                    push_firmware_artifact(entry.path, keys, artifacts);
                                    return library_walk_step(entry);
                                });
    }
    std::stable_sort(artifacts.begin(), artifacts.end(), [](const stdfs::path& a, const stdfs::path& b) {
        return compare_artifact_paths(a, b) < 0;
    });
    return artifacts;
}

bool dir_has_file_with_suffix(const stdfs::path& folder, std::string_view suffix) {
    const std::vector<stdfs::path> entries = list_directory(folder);
    return std::any_of(entries.begin(), entries.end(), [&](const stdfs::path& entry) {
        // Letter case counts here, unlike in push_firmware_artifact: APP.HEX does not match
        // ".hex".
        const std::string name = entry.filename().native();
        return platform::fs::disk::is_file(entry) && text::is_valid_utf8(name) && name.size() >= 4 &&
               name.ends_with(suffix);
    });
}

}  // namespace zarn::engine::libraries
