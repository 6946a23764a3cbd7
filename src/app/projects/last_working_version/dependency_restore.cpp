/*
 * Restores the library folders recorded with a project's last working version. The recorded core
 * version must equal the current one before a folder is looked at; then each dependency in lock
 * order is checked against the managed roots, compared by tree digest, and either left alone or
 * replaced. A replacement is copied to a staging folder, hashed there, and swapped in by renames,
 * with the former folder kept as a backup. A failure ends the run, and dependencies handled before
 * it keep their restored content.
 */
#include "app/projects/last_working_version/dependency_restore.hpp"

#include <chrono>
#include <system_error>

#include "app/projects/last_working_version/dependency_tree.hpp"
#include "app/projects/last_working_version/version_reader.hpp"
#include "app/projects/last_working_version/version_store.hpp"
#include "app/projects/state_stores/project_storage.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/path_guard.hpp"

namespace zarn::app::projects::last_working_version {
namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
using state_documents::DependencySnapshot;

namespace {

// A path that cannot be resolved, such as a library folder that has been deleted, falls back to
// its trimmed text and can still be compared with a root.
std::string normalized_path_text(std::string_view path) {
    const std::string trimmed(text::trim_white_space(path));
    std::error_code error;
    const fs::path canonical = fs::canonical(trimmed, error);
    return path_text::to_forward_slash_path(error ? trimmed : canonical.string());
}

// A folder that cannot be hashed counts as different: a missing one, or one holding a link or an
// empty file, goes on to be replaced instead of failing the restore.
bool matches_record(const fs::path& folder, const DependencySnapshot& dependency) {
    const auto digest = hash_directory_tree(folder);
    return digest && digest->content_sha256 == dependency.content_sha256 &&
           digest->file_count == dependency.file_count && digest->total_bytes == dependency.total_bytes;
}

// Replaces `target` by a verified copy of `snapshot`, moving the current folder to `backup` first.
// True when a backup was made.
Result<bool> replace_dependency(const fs::path& snapshot, const fs::path& target, const fs::path& backup,
                                std::size_t index, const DependencySnapshot& dependency) {
    // A bare name such as "Servo" has no parent, and "/" is its own parent; neither leaves a place
    // beside the target for the staging folder.
    if (!target.has_parent_path() || target.parent_path() == target) {
        return fail("依赖恢复目标没有父目录：{}", target.string());
    }
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) {
        return fail(error.message());
    }
    // Staging sits beside the target so that the final rename stays within one parent folder and
    // moves the whole tree in one step. The random part keeps two runs from sharing a folder.
    const fs::path staging =
        target.parent_path() / fmt::format(".zarn-dependency-restore-{}-{}.tmp", index,
                                           uuid::to_simple_text(ZARN_TRY(uuid::random_uuid_v4())));
    // Removal errors are dropped so that the caller sees the failure that led here.
    const auto discard = [&](Error failure) -> Result<bool> {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return std::unexpected(std::move(failure));
    };
    // The totals start at zero for each dependency, so the copy limits apply to each library
    // separately.
    RunningTotals totals;
    if (auto copied = copy_dependency_snapshot(snapshot, staging, totals); !copied) {
        return discard(copied.error());
    }
    // The copy is hashed rather than the snapshot, which also catches damage done while copying.
    // The target has not been touched up to this point.
    const auto digest = hash_directory_tree(staging);
    if (!digest) {
        return discard(digest.error());
    }
    if (digest->content_sha256 != dependency.content_sha256) {
        return discard(Error(fmt::format("依赖恢复暂存校验失败：{}", dependency.name)));
    }
    const bool existed = disk::exists(target);
    if (existed) {
        fs::create_directories(backup.parent_path(), error);
        // The rename is tried only when the backup's parent exists, and both steps share `error`,
        // so one check covers them. A rename cannot cross file systems; if it fails, the current
        // folder is still in place and only staging is removed.
        if (!error) {
            fs::rename(target, backup, error);
        }
        if (error) {
            return discard(Error(fmt::format("备份当前依赖 {} 失败：{}", dependency.name, error.message())));
        }
    }
    if (fs::rename(staging, target, error); error) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        // The target's name is free after the backup, so the old folder is moved back, unless
        // something has appeared there meanwhile. `ignored` keeps this attempt from overwriting
        // the rename error reported below.
        if (existed && disk::exists(backup) && !disk::exists(target)) {
            fs::rename(backup, target, ignored);
        }
        return fail("提交依赖恢复 {} 失败：{}", dependency.name, error.message());
    }
    return existed;
}

}  // namespace

json::Value dependency_restore_json(const DependencyRestoreResult& result) {
    const auto names = [](const std::vector<std::string>& list) {
        json::Array array;
        for (const std::string& name : list) {
            array.emplace_back(name);
        }
        return json::Value(std::move(array));
    };
    json::Object object;
    object.set("coreVersion", json::Value(result.core_version));
    object.set("restored", names(result.restored));
    object.set("alreadyMatching", names(result.already_matching));
    object.set("backupRoot", result.backup_root ? json::Value(*result.backup_root) : json::Value());
    return json::Value(std::move(object));
}

bool is_within_managed_library_roots(std::string_view path, const std::vector<fs::path>& roots) {
    const std::string candidate = normalized_path_text(path);
    for (const fs::path& root : roots) {
        // Example: "/data/libraries/" becomes "/data/libraries", and the candidate must go on with
        // a slash and at least one more character. A root that is empty after stripping is
        // skipped.
        std::string prefix = normalized_path_text(root.string());
        while (prefix.ends_with('/')) {
            prefix.pop_back();
        }
        if (!prefix.empty() && candidate.size() > prefix.size() + 1 && candidate.starts_with(prefix + "/")) {
            return true;
        }
    }
    return false;
}

Result<DependencyRestoreResult> restore_last_working_dependencies(const fs::path& store_root,
                                                                  const std::vector<fs::path>& managed_roots,
                                                                  std::string_view project_path,
                                                                  std::string_view current_core_version) {
    // Two outcomes are kept apart: a read that fails returns its own error, while a project
    // without a saved version gives an empty optional.
    auto found = ZARN_TRY(read_last_working_version_metadata(store_root, project_path));
    if (!found) {
        return fail("当前工程还没有‘上一个可用版本’");
    }
    // The reader has verified the version, every dependency snapshot included.
    const auto& record = found->record;
    // An absent core version and a blank one are treated alike.
    const std::string recorded(text::trim_white_space(record.environment.core_version.value_or("")));
    if (recorded.empty()) {
        return fail("完整恢复已阻止：可用版本没有记录明确 Core 版本");
    }
    const std::string current(text::trim_white_space(current_core_version));
    // The versions are compared as text, so "3.0" and "3.0.0" differ and block the restore.
    if (current != recorded) {
        return fail(
            "完整恢复已阻止：可用版本使用 Core {}，当前环境为 {}。Zarn 不会静默联网安装或降级 "
            "Core，请先在核心管理器中准备该版本。",
            recorded, current.empty() ? "未安装/未识别" : current);
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        disk::wall_now().time_since_epoch());
    // Only the last component of the resolved folder is used, which gives the project its own name
    // below the backup root. The time in milliseconds then separates one restore from the next.
    const fs::path backup_root = store_root / "dependency-restore-backups-v1" /
                                 resolve_version_project_dir({}, project_path).filename() /
                                 std::to_string(now.count());
    DependencyRestoreResult result{
        .core_version = recorded, .restored = {}, .already_matching = {}, .backup_root = std::nullopt};
    for (std::size_t index = 0; index < record.lock.dependencies.size(); ++index) {
        const DependencySnapshot& dependency = record.lock.dependencies[index];
        const fs::path snapshot =
            ZARN_TRY(join_version_relative_path(found->folder, dependency.snapshot_path));
        // The source path comes from the record and will be overwritten, so this check has to
        // stand before the folder is hashed or moved.
        if (!is_within_managed_library_roots(dependency.source_path, managed_roots)) {
            return fail("完整恢复已阻止：依赖 {} 的原路径不在 Zarn 托管库目录中，不能自动覆盖：{}",
                        dependency.name, dependency.source_path);
        }
        const fs::path target(dependency.source_path);
        if (matches_record(target, dependency)) {
            result.already_matching.push_back(dependency.name);
            continue;
        }
        // The recorded name is the library's own word: one that is no plain folder name (separators,
        // "..") takes the snapshot's folder name, made safe at capture, so the backup stays below its root.
        const std::string label = fmt::format("{:03}-{}", index, dependency.name);
        // The index prefix keeps backups of equal names apart: "Servo" at index 2 goes to
        // "002-Servo".
        const fs::path backup =
            backup_root / (platform::fs::is_safe_file_name(label) ? fs::path(label) : snapshot.filename());
        // The backup root is reported only once a folder has really been moved there; a library
        // that was missing is listed as restored without one.
        if (ZARN_TRY(replace_dependency(snapshot, target, backup, index, dependency))) {
            result.backup_root = path_text::to_forward_slash_path(backup_root);
        }
        result.restored.push_back(dependency.name);
    }
    return result;
}

}  // namespace zarn::app::projects::last_working_version
