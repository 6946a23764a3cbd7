/*
 * Maps a project path to its folder in the version store and manages the version records and
 * folders found there. Refiling and pruning both work through the names that list_version_folders
 * returns, so staging folders are outside their reach. Pruning also relies on the order of that
 * list. The path joins stand apart: one answers with nothing when the recorded text is unfit, and
 * the other turns that into an error for callers that pass failures on.
 */
#include "app/projects/last_working_version/version_store.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "app/projects/state_stores/project_storage.hpp"
#include "base/text/split.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::projects::last_working_version {
namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
namespace {

// A recorded component that would leave the version folder or name another root: "..", and any
// drive or stream form (a colon), which a Windows reader would take as a prefix.
bool escapes(std::string_view component) {
    return component == ".." || component.find(':') != std::string_view::npos;
}

}  // namespace

fs::path resolve_version_project_dir(const fs::path& store_root, std::string_view project_path) {
    return store_root /
           state_stores::compute_project_storage_key(project_path, state_stores::StorageKeyVariant::drafts);
}

std::optional<fs::path> join_plain_relative_path(const fs::path& base, std::string_view recorded) {
    // Refused before the split: the empty piece in front of a leading separator would be skipped
    // below, and "/etc/x" would quietly become etc/x under `base`.
    if (recorded.starts_with('/') || recorded.starts_with('\\')) {
        return std::nullopt;
    }
    // Backslashes separate too, as they would for a path written on Windows.
    std::string slashed(recorded);
    std::ranges::replace(slashed, '\\', '/');
    fs::path joined = base;
    for (const std::string_view component : text::split_all(slashed, '/')) {
        if (escapes(component)) {
            return std::nullopt;
        }
        // "lib//./a.txt" adds just lib and a.txt. The pieces hold no separator by now, so
        // appending one extends the path and cannot replace `base` as an absolute right-hand side
        // would.
        if (!component.empty() && component != ".") {
            joined /= component;
        }
    }
    return joined;
}

Result<fs::path> join_version_relative_path(const fs::path& base, std::string_view recorded) {
    auto joined = join_plain_relative_path(base, recorded);
    if (!joined) {
        return fail("可用版本路径越界：{}", recorded);
    }
    return std::move(*joined);
}

Result<void> write_last_working_version_metadata(const fs::path& path,
                                                 const state_documents::LastWorkingVersion& version) {
    const std::string text = state_documents::serialize_last_working_version(version);
    // The same limit bounds the read in refile_last_working_versions, so both must change together
    // or a record written here could be passed over there.
    if (text.size() > k_metadata_limit_bytes) {
        return fail("上一个可用版本元数据超过安全上限");
    }
    return platform::fs::write_file_atomically(path, text);
}

std::string version_project_name(std::string_view project_path) {
    const std::string name = state_stores::derive_project_display_name(project_path);
    // The comparison is exact and on the derived name: "untitled" is recorded unchanged.
    return name == "Untitled" ? "未命名工程" : name;
}

Result<void> refile_last_working_versions(const fs::path& project_dir, std::string_view new_path) {
    for (const std::string& name : ZARN_TRY(list_version_folders(project_dir))) {
        const fs::path metadata = project_dir / name / "baseline.json";
        auto text = platform::fs::read_regular_file_bounded(metadata, k_metadata_limit_bytes);
        // A failed read is put into the same result type as a failed parse, so the one test below
        // passes over both.
        auto version = text ? state_documents::deserialize_last_working_version(*text)
                            : std::unexpected(text.error());
        if (!version) {
            continue;
        }
        version->project.original_path = std::string(new_path);
        version->project.name = version_project_name(new_path);
        // Records are rewritten one at a time, and a failed write stops the loop with the earlier
        // ones already changed. Running it again with the same path sets the same values.
        ZARN_TRY(write_last_working_version_metadata(metadata, *version));
    }
    return {};
}

Result<std::vector<std::string>> list_version_folders(const fs::path& project_dir) {
    std::vector<std::string> names;
    const auto entries = platform::fs::folder_entries(project_dir);
    if (!entries) {
        return fail(entries.error().text());
    }
    for (const platform::fs::FolderEntry& entry : *entries) {
        std::string name = entry.path.filename().string();
        if (!name.starts_with(k_staging_prefix) && platform::fs::followed_kind(entry) == disk::Kind::folder) {
            names.push_back(std::move(name));
        }
    }
    // This is text order, so names must sort as text in the order they were made: "9" would come
    // before "10". Pruning keeps the front of this list.
    std::ranges::sort(names, std::greater<>{});
    return names;
}

Result<void> prune_last_working_versions(const fs::path& project_dir) {
    const std::vector<std::string> names = ZARN_TRY(list_version_folders(project_dir));
    // With d, c, b, a and two kept, removal starts at b. With two names or fewer the loop does not
    // run.
    for (std::size_t i = k_kept_versions; i < names.size(); ++i) {
        const fs::path folder = project_dir / names[i];
        std::error_code error;
        // remove_all does not follow links, so a version folder that is a link loses the link and
        // not its target.
        if (fs::remove_all(folder, error); error) {
            return fail("清理旧可用版本失败 {}：{}", folder.string(), error.message());
        }
    }
    return {};
}

}  // namespace zarn::app::projects::last_working_version
