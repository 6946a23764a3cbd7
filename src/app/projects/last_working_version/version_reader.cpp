/*
 * Finds a project's stored version, proves it intact, and hands it out for display or for a locked
 * rebuild; it also deletes a project's whole store folder. Reading walks the candidate folders,
 * parses each "baseline.json" and then recomputes the recorded hashes from the files on disk. A
 * candidate that fails is passed over, so a damaged version doesn't hide a good one behind it. The
 * rebuild loader builds on this read and so works just with a version that passed the checks.
 */
#include "app/projects/last_working_version/version_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/projects/last_working_version/dependency_tree.hpp"
#include "app/projects/last_working_version/version_store.hpp"
#include "app/projects/state_stores/project_storage.hpp"
#include "base/hash/sha256.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::projects::last_working_version {
namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
using state_documents::LastWorkingVersion;

namespace {

// ASCII letters, digits and hyphens, at least one. "100-a" passes; ".tmp-500-e" fails on its dot,
// and so does an ID with a path separator.
bool is_version_id(std::string_view id) {
    return !id.empty() && std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// A file that can't be hashed returns its own error; `mismatch` is used just for a file that was
// read and differs.
Result<void> expect_file_digest(const fs::path& path, std::string_view expected, std::string_view mismatch) {
    if (ZARN_TRY(hash_version_file(path)) != expected) {
        return fail(std::string(mismatch));
    }
    return {};
}

Result<void> verify_dependencies(const fs::path& folder, const LastWorkingVersion& record) {
    for (const state_documents::DependencySnapshot& dependency : record.lock.dependencies) {
        const fs::path snapshot = ZARN_TRY(join_version_relative_path(folder, dependency.snapshot_path));
        const DirectoryTreeDigest digest = ZARN_TRY(hash_directory_tree(snapshot));
        // The count and the byte total are compared as well as the hash, so a record with a right
        // hash but wrong numbers is refused too.
        if (digest.content_sha256 != dependency.content_sha256 ||
            digest.file_count != dependency.file_count || digest.total_bytes != dependency.total_bytes) {
            return fail("上一个可用版本的依赖快照校验失败：{}", dependency.name);
        }
    }
    return {};
}

Result<void> verify_firmware(const fs::path& folder, const LastWorkingVersion& record) {
    const state_documents::FirmwareSnapshot& firmware = record.firmware;
    ZARN_TRY(expect_file_digest(ZARN_TRY(join_version_relative_path(folder, firmware.manifest_path)),
                                firmware.manifest_sha256, "上一个可用版本的上传清单哈希不匹配"));
    // The manifest path is recorded relative to the version folder, but artifact and partition
    // paths are relative to the build directory, hence the second base.
    const fs::path base = ZARN_TRY(join_version_relative_path(folder, firmware.build_directory));
    for (const state_documents::FirmwareArtifactSnapshot& artifact : firmware.artifacts) {
        const fs::path path = ZARN_TRY(join_version_relative_path(base, artifact.path));
        const std::uint64_t size = ZARN_TRY(require_nonempty_regular_file(path, artifact.role));
        // The size is compared first, and the file is hashed just when it matches, so a truncated
        // segment is found without reading it.
        if (size != artifact.size || ZARN_TRY(hash_version_file(path)) != artifact.sha256) {
            return fail("上一个可用版本固件段校验失败：{}", artifact.role);
        }
    }
    if (firmware.partition) {
        ZARN_TRY(expect_file_digest(ZARN_TRY(join_version_relative_path(base, firmware.partition->path)),
                                    firmware.partition->sha256, "上一个可用版本的分区文件哈希不匹配"));
    }
    return {};
}

// The candidate's record when its "baseline.json" is a plain file of 1 byte to 24 MiB holding a
// version of this project.
std::optional<LastWorkingVersion> candidate_record(const fs::path& candidate, std::string_view project_key) {
    const fs::path metadata = candidate / "baseline.json";
    struct stat status {};
    // The test for a size below 1 comes before the cast, so a negative size can't turn into a huge
    // unsigned one.
    if (disk::look(metadata.c_str(), status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 1 ||
        static_cast<std::uint64_t>(status.st_size) > k_metadata_limit_bytes) {
        return std::nullopt;
    }
    // Bounded again although the size was just tested, because the file can grow between the two
    // calls.
    auto text = platform::fs::read_regular_file_bounded(metadata, k_metadata_limit_bytes);
    if (!text) {
        return std::nullopt;
    }
    auto record = state_documents::deserialize_last_working_version(*text);
    // The key is recomputed from the path inside the record. A version folder copied from another
    // project therefore doesn't count, even when its files are intact.
    if (!record || record->schema_version != state_documents::k_last_working_version_schema_version ||
        state_stores::compute_project_storage_key(record->project.original_path,
                                                  state_stores::StorageKeyVariant::drafts) != project_key) {
        return std::nullopt;
    }
    return std::move(*record);
}

}  // namespace

// The ID and the texts held in memory are checked first, the files on disk after them, so a bad
// record fails before the dependency trees and firmware are read. The first failure ends the
// check.
Result<void> verify_last_working_version(const fs::path& folder, const LastWorkingVersion& record) {
    if (!is_version_id(record.id)) {
        return fail("上一个可用版本 ID 无效");
    }
    if (hash::sha256_hex(record.project.workspace_json) != record.project.workspace_sha256) {
        return fail("上一个可用版本的积木工程哈希不匹配");
    }
    if (hash::sha256_hex(record.project.generated_code) != record.project.generated_code_sha256) {
        return fail("上一个可用版本的生成源码哈希不匹配");
    }
    const fs::path lock = ZARN_TRY(join_version_relative_path(folder, record.lock.path));
    constexpr std::string_view lock_mismatch = "上一个可用版本的 zarn.lock 哈希不匹配";
    // The lock exists twice, as text in the record and as a file in the folder. Both must match
    // the one recorded hash, and either mismatch gives the same message.
    if (hash::sha256_hex(record.lock.content) != record.lock.sha256) {
        return fail(std::string(lock_mismatch));
    }
    ZARN_TRY(expect_file_digest(lock, record.lock.sha256, lock_mismatch));
    ZARN_TRY(verify_dependencies(folder, record));
    return verify_firmware(folder, record);
}

// There are three outcomes: an error for a blank path or a folder that can't be listed, an empty
// optional when no version passes, and otherwise the first candidate that does.
Result<std::optional<FoundVersion>> read_last_working_version_metadata(const fs::path& store_root,
                                                                       std::string_view project_path) {
    if (state_stores::is_blank(project_path)) {
        return fail("工程路径不能为空");
    }
    const fs::path project_dir = resolve_version_project_dir(store_root, project_path);
    if (!disk::exists(project_dir)) {
        return std::nullopt;
    }
    std::vector<std::string> names = ZARN_TRY(list_version_folders(project_dir));
    // The folder is named after the project's storage key, so its name is what each record's own
    // key is compared with.
    const std::string key = project_dir.filename().string();
    for (const std::string& name : names) {
        const fs::path candidate = project_dir / name;
        auto record = candidate_record(candidate, key);
        // The reason for a failed verification is dropped here, and the loop goes on to the next
        // folder.
        if (record && verify_last_working_version(candidate, *record)) {
            return FoundVersion{candidate, std::move(*record)};
        }
    }
    return std::nullopt;
}

// Turns "no version" into an error, since a rebuild can't go on without one. The library roots
// come out in the order of the lock's dependencies.
Result<LockedRebuildInputs> load_last_working_version_for_rebuild(const fs::path& store_root,
                                                                  std::string_view project_path) {
    auto found = ZARN_TRY(read_last_working_version_metadata(store_root, project_path));
    if (!found) {
        return fail("当前工程还没有‘上一个可用版本’。");
    }
    LockedRebuildInputs inputs;
    for (const state_documents::DependencySnapshot& dependency : found->record.lock.dependencies) {
        fs::path root = ZARN_TRY(join_version_relative_path(found->folder, dependency.snapshot_path));
        // The read above already hashed this snapshot; the folder is looked up once more because
        // it can disappear in between.
        if (!disk::is_folder(root)) {
            return fail("锁定依赖复编译已阻止：依赖快照不存在 {}", dependency.name);
        }
        inputs.library_roots.push_back(std::move(root));
    }
    const auto& environment = found->record.environment;
    // The key changes when the lock's hash, the toolchain key or the board changes, and stays
    // equal while all three do.
    inputs.clean_build_key = fmt::format("zarn-clean-build-v1:{}:{}:{}", found->record.lock.sha256,
                                         environment.toolchain_key, environment.fqbn);
    // Moved last, because `environment` refers into this record and the loop above reads its
    // dependencies. Moving it earlier would leave both reading a moved-from object.
    inputs.version_record = std::move(found->record);
    return inputs;
}

Result<void> delete_last_working_versions(const fs::path& store_root, std::string_view project_path) {
    if (state_stores::is_blank(project_path)) {
        return fail("工程路径不能为空");
    }
    const fs::path project_dir = resolve_version_project_dir(store_root, project_path);
    // Nothing stored counts as success, so a deletion can be repeated.
    if (!disk::exists(project_dir)) {
        return {};
    }
    struct stat status {};
    if (disk::look(project_dir.c_str(), status) != 0) {
        // errno is read straight after the failed call, before another call can overwrite it.
        return fail(std::generic_category().message(errno));
    }
    // fs::remove_all would delete a plain file just as readily, so anything that isn't a directory
    // is refused first.
    if (!S_ISDIR(status.st_mode)) {
        return fail("上一个可用版本存储路径不是普通目录");
    }
    std::error_code error;
    // Removes the project's folder with everything in it, staging folders included. A failure
    // partway can leave some of the contents behind.
    fs::remove_all(project_dir, error);
    if (error) {
        return fail(error.message());
    }
    return {};
}

}  // namespace zarn::app::projects::last_working_version
