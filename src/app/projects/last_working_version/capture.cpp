/*
 * Saves a project, its libraries, firmware and logs as a version folder.
 * capture_last_working_version checks the request and the upload manifest, has a staging folder
 * filled, and renames that folder to its id once it is complete.
 * build_last_working_version_snapshot fills the folder and the LastWorkingVersion record side by
 * side. Its steps feed one another: dependencies and environment go into the lock text, the lock's
 * hash goes into the record, and the metadata is written after the last field is set. An error
 * from the builder makes the caller delete the staging folder, while missing build options, core
 * version or linker map do not stop a capture.
 */
#include "app/projects/last_working_version/capture.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <set>
#include <system_error>

#include "app/observation/linker_map/linker_map.hpp"
#include "app/observation/upload_artifacts/upload_artifact_manifest.hpp"
#include "app/projects/last_working_version/compile_log_resources.hpp"
#include "app/projects/last_working_version/dependency_tree.hpp"
#include "app/projects/last_working_version/firmware_snapshot.hpp"
#include "app/projects/last_working_version/version_reader.hpp"
#include "app/projects/last_working_version/version_store.hpp"
#include "app/projects/state_stores/project_storage.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "base/time/utc_time.hpp"
#include "base/uuid/uuid.hpp"
#include "engine/build_services/build_folder_documents.hpp"
#include "engine/fqbn/target_platform.hpp"
#include "engine/platform_config/properties_file.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::projects::last_working_version {
namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
using state_documents::DependencySnapshot;
using state_documents::LastWorkingVersion;

namespace {

// 24u << 20 is 25,165,824 bytes. check_capture shifts it back by 20 to print 24, so a limit that
// is not a whole number of MiB would be shown rounded down.
constexpr std::size_t k_project_text_limit = 24u << 20;
// Caps library.properties and build.options.json at 16 MiB each. Failing to read either is no
// error: library_identity and build_options_of fall back instead.
constexpr std::size_t k_properties_limit = 16u << 20;

// The two messages are used differently: invalid is a prefix followed by the parser's own message,
// not_object is the whole text. Input such as [] parses and is refused by the second test.
Result<void> require_json_object(std::string_view text, std::string_view invalid,
                                 std::string_view not_object) {
    const auto parsed = json::parse(text);
    if (!parsed) {
        return fail("{}{}", invalid, parsed.error().message);
    }
    if (parsed->kind() != json::Kind::object) {
        return fail(std::string(not_object));
    }
    return {};
}

// Called before any folder is created, so a refusal leaves nothing to clean up. Only ESP32 boards
// must come with device evidence.
Result<void> check_capture(const records::LastWorkingVersionCapture& capture, const CaptureContext& context) {
    if (state_stores::is_blank(capture.project_path)) {
        return fail("当前工程没有可用于保存‘上一个可用版本’的路径");
    }
    if (state_stores::is_blank(capture.board)) {
        return fail("当前工程没有板卡配置");
    }
    ZARN_TRY(require_json_object(capture.workspace_json, "积木工程不是有效 JSON：",
                                 "积木工程必须是一个完整 JSON 对象"));
    ZARN_TRY(require_json_object(capture.board_options_json, "板卡配置不是有效 JSON：",
                                 "板卡配置必须是 JSON 对象"));
    // Board options are not part of the sum, and a total of exactly the limit passes.
    if (capture.workspace_json.size() + capture.generated_code.size() > k_project_text_limit) {
        return fail("工程快照超过 {} MiB 安全上限", k_project_text_limit >> 20);
    }
    if (engine::fqbn::is_esp32_ignoring_case(context.board)) {
        if (!context.device_evidence) {
            return fail("ESP32 未形成可用版本：本次上传没有取得独立真机证据");
        }
        const DeviceEvidence& device = *context.device_evidence;
        // value_or(0) treats an unreported flash size like a reported 0. The test for a missing
        // chip must stay ahead of the dereference.
        if (!device.chip || state_stores::is_blank(*device.chip) || device.flash_bytes.value_or(0) == 0) {
            return fail("ESP32 未形成可用版本：芯片型号或实体 Flash 没有被明确报告");
        }
    }
    return {};
}

Result<void> write_text(const fs::path& path, std::string_view text) {
    return platform::fs::write_file_atomically(path, text);
}

// The value of `key` in a library.properties text (first match, key compared without ASCII case).
std::optional<std::string> library_property(std::string_view text, std::string_view key) {
    for (const auto& [name, value] : engine::platform_config::parse_properties_lines(text)) {
        if (text::to_ascii_lowercase(name) == text::to_ascii_lowercase(key)) {
            return std::string(text::trim_white_space(value));
        }
    }
    return std::nullopt;
}

// The library's name and version from its library.properties, else its folder's name.
std::pair<std::string, std::optional<std::string>> library_identity(const fs::path& folder) {
    const auto properties =
        platform::fs::read_regular_file_bounded(folder / "library.properties", k_properties_limit);
    // Without a readable file both values are missing, but only the name gets a substitute,
    // because the version may stay absent in the record.
    std::optional<std::string> name = properties ? library_property(*properties, "name") : std::nullopt;
    if (!name) {
        const std::string own = folder.filename().string();
        // A folder name can be any bytes on Linux, while this name goes into JSON, so one that is
        // not valid UTF-8 gives way to a fixed label.
        name = text::is_valid_utf8(own) && !own.empty() ? own : "未命名库";
    }
    return {*name, properties ? library_property(*properties, "version") : std::nullopt};
}

// At most 64 characters of the name, anything but ASCII letters, digits and "-" as "_".
std::string folder_component(std::string_view name) {
    std::string component;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size() && characters < 64; ++characters) {
        const unsigned char lead = static_cast<unsigned char>(name[i]);
        // The lead byte gives the length of the UTF-8 character, so a longer character becomes one
        // underscore, not several: "DHT 传感器" is 13 bytes and gives "DHT____".
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const bool kept = length == 1 && (std::isalnum(lead) || lead == '-');
        component += kept ? static_cast<char>(lead) : '_';
        i += length;
    }
    // Only an empty name becomes "library"; three Chinese characters give "___". The index that
    // snapshot_dependencies puts in front keeps equal results apart.
    return component.empty() ? "library" : component;
}

// Copies each distinct folder into staging, hashes the copy and returns the records. One folder
// that fails ends the whole capture, and the copies made so far are left for
// capture_last_working_version to delete with the staging folder.
Result<std::vector<DependencySnapshot>> snapshot_dependencies(const fs::path& staging,
                                                              const std::vector<fs::path>& folders) {
    std::vector<DependencySnapshot> dependencies;
    std::set<std::string> seen;
    // Lives outside the loop so that the same totals object is handed to each copy instead of a
    // new one per library.
    RunningTotals totals;
    for (std::size_t index = 0; index < folders.size(); ++index) {
        std::error_code error;
        // Resolves symbolic links and dots, so two routes to one folder give the same source_path
        // for the duplicate test below. It fails for a folder that does not exist.
        const fs::path canonical = fs::canonical(folders[index], error);
        if (error) {
            return fail("无法读取依赖目录 {}：{}", folders[index].string(), error.message());
        }
        struct stat status {};
        if (disk::look(canonical.c_str(), status) != 0) {
            return fail("无法检查依赖目录 {}：{}", canonical.string(), std::generic_category().message(errno));
        }
        if (!S_ISDIR(status.st_mode)) {
            return fail("依赖不是普通目录：{}", canonical.string());
        }
        const std::string source_path = path_text::to_forward_slash_path(canonical);
        // Paths are compared in ASCII lower case and the first one is kept. A skipped folder still
        // uses up its index: folders A, A, B give snapshots numbered 000 and 002.
        if (!seen.insert(text::to_ascii_lowercase(source_path)).second) {
            continue;
        }
        auto [name, version] = library_identity(canonical);
        const std::string snapshot_path = fmt::format("dependencies/{:03}-{}", index, folder_component(name));
        const RunningTotals copied =
            ZARN_TRY(copy_dependency_snapshot(canonical, staging / snapshot_path, totals));
        // Hashes the copy rather than the source, so content_sha256 describes the files that are
        // kept. Its counts must then agree with those returned by the copying.
        const DirectoryTreeDigest digest = ZARN_TRY(hash_directory_tree(staging / snapshot_path));
        if (digest.file_count != copied.files || digest.total_bytes != copied.bytes) {
            return fail("依赖快照复制后统计不一致：{}", name);
        }
        // name and version are moved from here, so neither may be used afterwards. The file count
        // is clamped first because it is narrowed to 32 bits.
        dependencies.push_back(
            {.name = std::move(name),
             .version = std::move(version),
             .source_path = source_path,
             .snapshot_path = snapshot_path,
             .content_sha256 = digest.content_sha256,
             .file_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(copied.files, UINT32_MAX)),
             .total_bytes = copied.bytes});
    }
    // This order carries over into the lock document. Entries with equal name and version keep the
    // order of the folder list.
    std::ranges::stable_sort(dependencies, [](const DependencySnapshot& a, const DependencySnapshot& b) {
        if (a.name != b.name) {
            return a.name < b.name;
        }
        return a.version < b.version;  // an absent version first
    });
    return dependencies;
}

std::optional<json::Object> build_options_of(const fs::path& build_directory) {
    auto text =
        platform::fs::read_regular_file_bounded(build_directory / "build.options.json", k_properties_limit);
    // Turns a failed read into a failed Result, so that one test covers both cases; the text
    // "unreadable" never leaves this function.
    auto parsed = text ? json::parse(*text) : Result<json::Value>(fail("unreadable"));
    if (!parsed || parsed->kind() != json::Kind::object) {
        return std::nullopt;
    }
    return std::move(parsed->as_object());
}

// Flags recorded by the build win over the caller's label: " -Os " gives "-Os", while a missing,
// blank or non-string value gives the label.
std::string optimization_of(const std::optional<json::Object>& options, const std::string& label) {
    const json::Value* flags = options ? options->find("compiler.optimization_flags") : nullptr;
    if (flags && flags->kind() == json::Kind::string && !state_stores::is_blank(flags->as_string())) {
        return std::string(text::trim_white_space(flags->as_string()));
    }
    return label;
}

// Reads the dependencies and environment from version, so both must be filled in before the call.
// The result is hashed as well as stored, so a change to a key or to the layout changes
// lock.sha256.
std::string lock_document(const LastWorkingVersion& version,
                          const records::LastWorkingVersionCapture& capture) {
    json::Array dependencies;
    for (const DependencySnapshot& dependency : version.lock.dependencies) {
        dependencies.push_back(json::to_value(dependency));
    }
    json::Object core;
    core.set("id", json::Value(version.environment.core_id));
    // An unknown version is written as null, so the key is present either way. boardPassportLock
    // is handled alike.
    core.set("version", version.environment.core_version ? json::Value(*version.environment.core_version)
                                                         : json::Value());
    json::Object toolchain;
    toolchain.set("arduinoCliVersion", json::Value(version.environment.arduino_cli_version));
    toolchain.set("key", json::Value(version.environment.toolchain_key));
    json::Object build;
    build.set("optimization", json::Value(version.environment.optimization));
    build.set("profile", json::Value(version.environment.compile_profile));
    build.set("signature", json::Value(version.environment.build_signature));
    json::Object lock;
    lock.set("boardPackageId", json::Value(capture.board_package_id));
    lock.set("boardPassportLock", capture.board_passport_lock.value_or(json::Value()));
    lock.set("build", json::Value(std::move(build)));
    lock.set("core", json::Value(std::move(core)));
    lock.set("createdAt", json::Value(version.created_at));
    lock.set("dependencies", json::Value(std::move(dependencies)));
    lock.set("fqbn", json::Value(version.environment.fqbn));
    lock.set("schemaVersion", json::Value(1));
    lock.set("toolchain", json::Value(std::move(toolchain)));
    return json::write(json::Value(std::move(lock)), json::Layout::pretty_sorted);
}

// Four members are references, so what they refer to must outlive the builder call, while
// created_at and id are owned. The builder unpacks the members by position, so their order must
// match the names there.
struct SnapshotInput {
    const records::LastWorkingVersionCapture& capture;
    const CaptureContext& context;
    const fs::path& staging;
    std::string created_at;
    std::string id;
    const records::UploadArtifactManifest& manifest;
};

Result<LastWorkingVersion> build_last_working_version_snapshot(const SnapshotInput& input) {
    const auto& [capture, context, staging, created_at, id, manifest] = input;
    ZARN_TRY(write_text(staging / "workspace.json", capture.workspace_json));
    ZARN_TRY(write_text(staging / "generated.ino", capture.generated_code));
    ZARN_TRY(write_text(staging / "board-options.json", capture.board_options_json));
    ZARN_TRY(write_text(staging / "compile.log", context.compile_log));
    ZARN_TRY(write_text(staging / "upload.log", context.upload_log));

    LastWorkingVersion version;
    version.schema_version = state_documents::k_last_working_version_schema_version;
    version.id = id;
    // Creation, verification and the linker map summary share one timestamp, passed in by the
    // caller.
    version.created_at = created_at;
    version.verified_at = created_at;
    version.lock.dependencies = ZARN_TRY(snapshot_dependencies(staging, context.library_folders));
    const auto options = build_options_of(context.build_directory);
    // The version folder of the platform the build used.
    auto platform = engine::build_services::read_build_platform_folder(context.build_directory, context.board);
    // The callback is optional, hence the test. The capture goes on without a core version, and
    // the lock then records null.
    if (!platform && context.warn) {
        context.warn(fmt::format("‘上一个可用版本’未记录 Core 版本：{}", platform.error().message));
    }
    version.environment = {
        .fqbn = manifest.canonical_fqbn,
        .core_id = context.board.core_id(),
        .core_version = platform ? std::optional(std::move(platform->version)) : std::nullopt,
        .arduino_cli_version = context.arduino_cli_version,
        .toolchain_key = context.toolchain_key,
        .build_signature = context.build_signature,
        .compile_profile = context.compile_profile,
        .optimization = optimization_of(options, context.optimization_label)};
    version.lock.path = "zarn.lock";
    // The environment must be set before this call, and the hash is taken from the finished text.
    // The same string is then written out, so the file matches lock.sha256.
    version.lock.content = lock_document(version, capture);
    version.lock.sha256 = hash::sha256_hex(version.lock.content);
    ZARN_TRY(write_text(staging / version.lock.path, version.lock.content));
    version.firmware = ZARN_TRY(
        snapshot_firmware_artifacts(context.build_directory, staging, manifest, context.build_signature));
    // Assigns the whole of resources, so the linker map has to be added after it or it would be
    // overwritten.
    version.resources = ZARN_TRY(parse_compile_log_resources(context.compile_log));
    // A build without a readable linker map is kept all the same, without the accounting.
    if (auto linker_map =
            observation::summarize_linker_map(context.build_directory, context.board, created_at)) {
        version.resources.linker_map = std::move(*linker_map);
    }
    if (context.device_evidence) {
        const DeviceEvidence& device = *context.device_evidence;
        // Stores a size of 0 as unknown: 4194304 stays, 0 becomes nullopt. For ESP32,
        // check_capture has already refused a flash size of 0, so there it matters only for PSRAM.
        const auto nonzero = [](std::optional<std::uint64_t> size) {
            return size.value_or(0) == 0 ? std::nullopt : size;
        };
        version.device = {device.chip, device.revision, nonzero(device.flash_bytes),
                          nonzero(device.psram_bytes)};
    }
    // The texts are kept here as well as in their own files, and the hashes are taken from the
    // same strings that were written.
    version.project = {.original_path = capture.project_path,
                       .name = version_project_name(capture.project_path),
                       .workspace_json = capture.workspace_json,
                       .workspace_sha256 = hash::sha256_hex(capture.workspace_json),
                       .generated_code = capture.generated_code,
                       .generated_code_sha256 = hash::sha256_hex(capture.generated_code),
                       .board = capture.board,
                       .board_package_id = capture.board_package_id,
                       .board_options_json = capture.board_options_json,
                       .block_count = capture.block_count};
    version.logs = {.compile_path = "compile.log", .upload_path = "upload.log"};
    // Written once every field is set, so baseline.json gets the full record. The check then runs
    // on the staging folder, before the rename gives it its final name.
    ZARN_TRY(write_last_working_version_metadata(staging / "baseline.json", version));
    ZARN_TRY(verify_last_working_version(staging, version));
    return version;
}

}  // namespace

Result<LastWorkingVersion> capture_last_working_version(const fs::path& store_root,
                                                        records::LastWorkingVersionCapture capture,
                                                        const CaptureContext& context) {
    ZARN_TRY(check_capture(capture, context));
    // Must succeed for this board and build signature before the manifest is read and handed to
    // the builder.
    ZARN_TRY(observation::verify_upload_artifact_manifest(context.build_directory, context.board,
                                                          context.build_signature));
    const records::UploadArtifactManifest manifest =
        ZARN_TRY(observation::read_upload_artifact_manifest(context.build_directory));
    const auto now = disk::wall_now();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
        disk::wall_now().time_since_epoch());
    // The random UUID keeps two captures in the same millisecond from sharing a folder name.
    const std::string id =
        fmt::format("{}-{}", millis.count(), uuid::to_simple_text(ZARN_TRY(uuid::random_uuid_v4())));

    const fs::path project_dir = resolve_version_project_dir(store_root, capture.project_path);
    std::error_code error;
    fs::create_directories(project_dir, error);
    if (error) {
        return fail(error.message());
    }
    // Placed in the same parent as the final folder, so committing is a rename and not a copy. The
    // prefix tells an unfinished folder from a finished one, which has the bare id.
    const fs::path staging = project_dir / (std::string(k_staging_prefix) + id);
    // A path that does not exist is no error for remove_all, so this normally does nothing and
    // just makes sure the folder starts out empty.
    if (fs::remove_all(staging, error); error) {
        return fail(error.message());
    }
    if (fs::create_directory(staging, error); error) {
        return fail(error.message());
    }
    auto version = build_last_working_version_snapshot(
        {capture, context, staging, time::format_utc_rfc3339_millis(now), id, manifest});
    if (!version) {
        // The builder's error is what the caller receives; the outcome of this cleanup is not
        // looked at.
        fs::remove_all(staging, error);
        return std::unexpected(std::move(version).error());
    }
    // The commit point: until it succeeds, no folder with the bare id exists.
    if (fs::rename(staging, project_dir / id, error); error) {
        // The cleanup needs its own error code, because remove_all would overwrite the rename's
        // error before the message is built.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return fail("无法提交‘上一个可用版本’：{}", error.message());
    }
    // Comes last, so a capture that failed earlier has pruned nothing.
    ZARN_TRY(prune_last_working_versions(project_dir));
    return version;
}

}  // namespace zarn::app::projects::last_working_version
