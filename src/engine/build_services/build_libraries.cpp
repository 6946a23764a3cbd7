/*
 * Recovers from a finished build folder which libraries and which platform the build used, and
 * renders both as text tables. read_build_usage_tables resolves the platform first; only then does
 * it have the includes cache parsed, each include folder mapped to its library folder and that
 * folder's properties read. The properties come from the library folder and not from the build
 * folder, so names and versions are those on disk at the time of the call.
 */
#include "engine/build_services/build_libraries.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/text/split.hpp"
#include "base/text/table.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/build_folder_documents.hpp"
#include "engine/build_services/includes_cache.hpp"
#include "engine/platform_config/properties_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::build_services {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_document_limit = 16u << 20;

// A library's folder: the parent of its "src" folder when the parent holds library.properties.
fs::path library_folder_of(const fs::path& include_folder) {
    if (include_folder.filename() == "src" &&
        platform::fs::disk::is_file(include_folder.parent_path() / "library.properties")) {
        return include_folder.parent_path();
    }
    return include_folder;
}

BuildLibrary describe_library(const fs::path& folder) {
    // Starts from the folder's own name and no version, so a library whose properties cannot be
    // read still gets a row in the table.
    BuildLibrary library{folder.filename().string(), "", folder};
    const auto properties =
        platform::fs::read_regular_file_bounded(folder / "library.properties", k_document_limit);
    if (!properties) {
        return library;
    }
    for (auto& [key, value] : platform_config::parse_properties_lines(*properties)) {
        // A blank name is passed over, so the folder's name stays; a blank version is stored,
        // since empty already stands for none.
        if (key == "name" && !text::trim_white_space(value).empty()) {
            library.name = std::string(text::trim_white_space(value));
        } else if (key == "version") {
            library.version = std::string(text::trim_white_space(value));
        }
    }
    return library;
}

}  // namespace

std::vector<BuildLibrary> read_build_libraries(const fs::path& build_folder) {
    const auto text =
        platform::fs::read_regular_file_bounded(build_folder / k_includes_cache_file_name, k_document_limit);
    if (!text) {
        return {};
    }
    std::vector<BuildLibrary> libraries;
    for (const IncludeCacheEntry& entry : parse_includes_cache(*text)) {
        // Entries without an include are the core's and variant's folders, or a source file's end.
        if (entry.include.empty() || entry.include_path.empty()) {
            continue;
        }
        const fs::path folder = library_folder_of(entry.include_path);
        // Compares the mapped folder and not the cached path: "Beacon/src" reached from two
        // sources, or "Beacon" itself, gives one entry. The search runs before describe_library,
        // so the properties are read once per library.
        if (std::ranges::none_of(libraries,
                                 [&](const BuildLibrary& known) { return known.folder == folder; })) {
            libraries.push_back(describe_library(folder));
        }
    }
    return libraries;
}

std::string build_usage_tables(const std::vector<BuildLibrary>& libraries, const UsedPlatform& platform) {
    std::string tables;
    if (!libraries.empty()) {
        std::vector<std::vector<std::string>> rows{{"Used library", "Version", "Path"}};
        for (const BuildLibrary& library : libraries) {
            rows.push_back({library.name, library.version, library.folder.string()});
        }
        // The added line feed makes the blank line between the tables, as the rendered table
        // already ends in one.
        tables = text::render_table(rows) + "\n";
    }
    return tables + text::render_table({{"Used platform", "Version", "Path"},
                                        {platform.id, platform.version, platform.folder}});
}

std::optional<std::string> read_build_usage_tables(const fs::path& build_folder,
                                                   const fqbn::BoardTarget& board) {
    // Without a platform there is no result at all, whereas an empty library list still gives the
    // platform table.
    const auto platform = read_build_platform_folder(build_folder, board);
    if (!platform) {
        return std::nullopt;
    }
    return build_usage_tables(read_build_libraries(build_folder),
                              {board.core_id(), platform->version, platform->folder});
}

}  // namespace zarn::engine::build_services
