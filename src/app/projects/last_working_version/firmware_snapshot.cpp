/*
 * Copies the firmware named by an upload manifest into a build folder of its own and seals that
 * folder with a new manifest. The entry point gathers the ELF and the artifacts in one flat
 * folder, rewrites the files that refer to them, and then seals. A CopyState travels through these
 * steps with the running size, the names taken and the flash addresses, so the order of the steps
 * matters. The snapshot returned at the end is filled from the new manifest as read back from
 * disk, not from the one passed in.
 */
#include "app/projects/last_working_version/firmware_snapshot.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>

#include "app/observation/upload_artifacts/upload_artifact_collection.hpp"
#include "app/observation/upload_artifacts/upload_artifact_files.hpp"
#include "app/observation/upload_artifacts/upload_artifact_manifest.hpp"
#include "app/projects/last_working_version/dependency_tree.hpp"
#include "app/projects/last_working_version/version_store.hpp"
#include "app/projects/state_stores/project_storage.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/file_access.hpp"
#include "engine/fqbn/board_platform.hpp"

namespace zarn::app::projects::last_working_version {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view k_flash_arguments_role = "esp32-flash-arguments";
constexpr std::size_t k_build_file_limit = 16u << 20;

// Replaces a file already at the target. The error is the bare system text, and callers put the
// name of the item in front.
Result<void> copy_into(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) {
        return fail(error.message());
    }
    return {};
}

// The options of the source with "fqbn" set to the manifest's, keys sorted.
Result<std::string> rewritten_build_options(const fs::path& source, std::string_view fqbn) {
    auto text = platform::fs::read_regular_file_bounded(source / "build.options.json", k_build_file_limit);
    if (!text) {
        return fail("读取构建配置失败：{}", text.error().message);
    }
    auto options = json::parse(*text);
    if (!options) {
        return fail("构建配置损坏：{}", options.error().message);
    }
    // A file holding just null counts as an empty object and ends up with "fqbn" as its one key.
    // Other kinds, such as an array or a string, are refused below because they can't take a key.
    if (options->is_null()) {
        *options = json::Value(json::Object());
    }
    if (options->kind() != json::Kind::object) {
        return fail("构建配置损坏：build.options.json 不是 JSON 对象");
    }
    options->as_object().set("fqbn", json::Value(std::string(fqbn)));
    return json::write(*options, json::Layout::pretty_sorted);
}

// The option words first, then each address with its copied file, by address value.
std::string regenerated_flash_args(const std::vector<std::string>& words,
                                   const std::map<std::string, std::string>& addresses) {
    // The map is in byte order of the texts, which puts "0x10000" before "0x8000". Sorting by
    // value puts 0x8000 first, and the stable sort keeps the byte order between texts of equal
    // value.
    std::vector<std::pair<std::string, std::string>> entries(addresses.begin(), addresses.end());
    std::ranges::stable_sort(entries, [](const auto& a, const auto& b) {
        const auto first = observation::flash_address_value(a.first);
        const auto second = observation::flash_address_value(b.first);
        if (first && second) {
            return *first < *second;
        }
        // An address without a readable value goes after those with one, and two such addresses
        // compare as equal. That keeps the comparison a valid ordering, which the sort requires.
        return first.has_value() && !second.has_value();
    });
    std::string text;
    if (!words.empty()) {
        // The words share one line. Words "-z" and "keep" with address 0x8000 for "a.bin" give the
        // lines "-z keep" and "0x8000 a.bin".
        for (const std::string& word : words) {
            text += (text.empty() ? "" : " ") + word;
        }
        text += '\n';
    }
    for (const auto& [address, file] : entries) {
        text += address + " " + file + "\n";
    }
    return text.empty() ? "\n" : text;
}

// What the copy steps hand to each other. copy_esp32_image sets the total, copy_artifact adds to
// all three collections, and write_esp32_flash_files reads the addresses, so they have to run in
// that order.
struct CopyState {
    fs::path folder;
    std::uint64_t total = 0;
    // File names already taken, in ASCII lower case, so that names differing just in case can't
    // overwrite each other on a file system that ignores case.
    std::vector<std::string> lower_names;
    std::map<std::string, std::string> addresses;  // byte order of the address texts
};

Result<void> copy_esp32_image(const fs::path& source, std::string_view identity, CopyState& state) {
    const fs::path image = source / (std::string(identity) + ".elf");
    const std::uint64_t size = ZARN_TRY(require_nonempty_regular_file(image, "ESP32 ELF"));
    // Tested before the copy, so an oversized image is never written.
    if (size > k_firmware_copy_limit_bytes) {
        return fail("固件恢复副本超过安全上限");
    }
    if (auto copied = copy_into(image, state.folder / image.filename()); !copied) {
        return fail("复制 ESP32 ELF 失败：{}", copied.error().message);
    }
    // Assigns instead of adding, so this step must come before the artifacts; run later, it would
    // drop their sizes from the total.
    state.total = size;
    return {};
}

Result<void> copy_artifact(const fs::path& source, const records::UploadArtifactRecord& artifact,
                           CopyState& state) {
    const fs::path resolved = ZARN_TRY(resolve_manifest_artifact_path(source, artifact.path));
    // The copy is flat and keeps just the file name, so "a/boot.bin" and "b/BOOT.bin" would
    // collide. The second one is refused below.
    const std::string name = resolved.filename().string();
    if (name.empty() || !text::is_valid_utf8(name)) {
        return fail("固件段路径没有文件名：{}", artifact.path);
    }
    const std::string lower = text::to_ascii_lowercase(name);
    if (std::ranges::find(state.lower_names, lower) != state.lower_names.end()) {
        return fail("固件恢复副本存在重名文件：{}", name);
    }
    state.lower_names.push_back(lower);
    const std::uint64_t size = ZARN_TRY(require_nonempty_regular_file(resolved, artifact.role));
    // The sum must not wrap: a wrapped total would be small and pass the limit test that follows.
    state.total = state_stores::saturating_add(state.total, size);
    if (state.total > k_firmware_copy_limit_bytes) {
        // The shift turns the limit from bytes into MiB, so the message says 256.
        return fail("固件恢复副本超过 {} MiB 安全上限", k_firmware_copy_limit_bytes >> 20);
    }
    if (auto copied = copy_into(resolved, state.folder / name); !copied) {
        return fail("复制固件段 {} 失败：{}", name, copied.error().message);
    }
    // Maps the address to the name in the copy, since the regenerated flash_args must not point
    // back to the source folder. An artifact without an address is copied but gets no line there.
    if (artifact.flash_address) {
        state.addresses[*artifact.flash_address] = name;
    }
    return {};
}

// Takes just the option words from the source's flash_args; the address lines come from the files
// copied so far. It therefore has to run after each artifact went through copy_artifact.
Result<void> write_esp32_flash_files(const fs::path& source, const records::UploadArtifactManifest& manifest,
                                     const CopyState& state) {
    const auto arguments =
        std::ranges::find(manifest.artifacts, k_flash_arguments_role, &records::UploadArtifactRecord::role);
    if (arguments == manifest.artifacts.end()) {
        return fail("上传清单缺少 flash_args");
    }
    const fs::path path = ZARN_TRY(resolve_manifest_artifact_path(source, arguments->path));
    auto text = platform::fs::read_regular_file_bounded(path, k_build_file_limit);
    // A failed read and a text that isn't UTF-8 share one message. The conditional below picks the
    // reason and asks for the read error only when there is one.
    if (!text || !text::is_valid_utf8(*text)) {
        return fail("读取 flash_args 失败：{}", text ? "not UTF-8" : text.error().message);
    }
    const std::vector<std::string> words = ZARN_TRY(bind_flash_args_segments(*text));
    if (auto written = platform::fs::write_file_atomically(state.folder / "flash_args",
                                                           regenerated_flash_args(words, state.addresses));
        !written) {
        return fail("写入恢复 flash_args 失败：{}", written.error().message);
    }
    if (!manifest.partition_definition) {
        return fail("ESP32 上传清单缺少分区定义");
    }
    const fs::path partitions =
        ZARN_TRY(resolve_manifest_artifact_path(source, manifest.partition_definition->path));
    // The copy is named "partitions.csv" whatever the recorded file is called.
    if (auto copied = copy_into(partitions, state.folder / "partitions.csv"); !copied) {
        return fail("复制分区定义失败：{}", copied.error().message);
    }
    return {};
}

}  // namespace

Result<fs::path> resolve_manifest_artifact_path(const fs::path& build_directory, std::string_view recorded) {
    fs::path path(recorded);
    if (!path.is_absolute()) {
        // Joined below the build directory or refused. An absolute path skips this step and faces
        // just the file check below.
        auto joined = join_plain_relative_path(build_directory, recorded);
        if (!joined) {
            return fail("上传清单路径越界：{}", recorded);
        }
        path = std::move(*joined);
    }
    // fs::canonical needs an existing path. Checking first makes a missing or empty file fail with
    // a labelled message instead of a bare system error.
    ZARN_TRY(require_nonempty_regular_file(path, "上传清单文件"));
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (error) {
        return fail(error.message());
    }
    return canonical;
}

Result<std::vector<std::string>> bind_flash_args_segments(std::string_view text) {
    const auto parsed = observation::parse_flash_args(text);
    const auto is_segment = [](std::string_view word) {
        return text::to_ascii_lowercase(word).ends_with(".bin");
    };
    // A word such as "app.BIN" left among the options has no address in front of it, so the
    // regenerated file could not say where it belongs. A text that can't be parsed gets the same
    // message.
    if (!parsed || std::ranges::any_of(parsed->options, is_segment)) {
        return fail("flash_args 中存在无法绑定烧录地址的固件段");
    }
    return parsed->options;
}

// Files first, then build.options.json and flash_args, then the seal: sealing collects what lies
// in the folder, so a file written later would not be covered. Each ZARN_TRY returns at the first
// failure.
Result<state_documents::FirmwareSnapshot> snapshot_firmware_artifacts(
    const fs::path& source, const fs::path& destination_root, const records::UploadArtifactManifest& manifest,
    std::string_view build_signature) {
    const std::string identity = ZARN_TRY(observation::build_directory_identity(source));
    // For the identity "Blink.ino" the stem is "Blink" and the recorded directory
    // "firmware/Blink/build". An identity without that ending is used whole.
    const std::string stem = identity.ends_with(".ino") ? identity.substr(0, identity.size() - 4) : identity;
    const std::string build_directory = fmt::format("firmware/{}/build", stem);
    CopyState state;
    // The place to write to, below the destination root. The build_directory text above names the
    // same folder relative to that root, which is the form kept in the snapshot.
    state.folder = destination_root / "firmware" / stem / "build";
    std::error_code error;
    fs::create_directories(state.folder, error);
    if (error) {
        return fail(error.message());
    }
    const bool esp32 = engine::fqbn::is_esp32_fqbn(manifest.canonical_fqbn);
    if (esp32) {
        ZARN_TRY(copy_esp32_image(source, identity, state));
    }
    for (const records::UploadArtifactRecord& artifact : manifest.artifacts) {
        // The source's flash_args names the source's own files, so it isn't copied;
        // write_esp32_flash_files makes a new one for the ESP32 boards.
        if (artifact.role != k_flash_arguments_role) {
            ZARN_TRY(copy_artifact(source, artifact, state));
        }
    }
    const std::string options = ZARN_TRY(rewritten_build_options(source, manifest.canonical_fqbn));
    ZARN_TRY(platform::fs::write_file_atomically(state.folder / "build.options.json", options));
    if (esp32) {
        ZARN_TRY(write_esp32_flash_files(source, manifest, state));
    }
    // The stored manifest's board, decoded where it is read.
    const auto board = engine::fqbn::BoardTarget::decode(manifest.canonical_fqbn);
    if (!board) {
        return fail("{}{}", observation::k_blocked, board.error().message);
    }
    // Sealing collects the copy and reads the installed manifest back; hashing it again would prove nothing.
    ZARN_TRY(observation::seal_upload_artifact_manifest(state.folder, *board, build_signature));
    // From here on the sealed manifest is used, because its paths, sizes and hashes describe the
    // copied files.
    const records::UploadArtifactManifest sealed =
        ZARN_TRY(observation::read_upload_artifact_manifest(state.folder));
    const std::string manifest_path =
        fmt::format("{}/{}", build_directory, observation::k_upload_artifact_manifest_name);
    // The manifest's hash is taken from the installed file, which is the file verify_firmware
    // hashes again when the version is read.
    state_documents::FirmwareSnapshot snapshot{
        .build_directory = build_directory,
        .manifest_path = manifest_path,
        .manifest_sha256 =
            ZARN_TRY(hash_version_file(state.folder / observation::k_upload_artifact_manifest_name)),
        .partition = std::nullopt,
        .artifacts = {},
    };
    if (sealed.partition_definition) {
        snapshot.partition = state_documents::PartitionSnapshot{
            .path = sealed.partition_definition->path, .sha256 = sealed.partition_definition->sha256};
    }
    // The paths are stored as the sealed manifest has them; verify_firmware joins them to the
    // build directory, not to the version folder.
    for (const records::UploadArtifactRecord& artifact : sealed.artifacts) {
        snapshot.artifacts.push_back({.path = artifact.path,
                                      .role = artifact.role,
                                      .flash_address = artifact.flash_address,
                                      .size = artifact.size,
                                      .sha256 = artifact.sha256});
    }
    return snapshot;
}

}  // namespace zarn::app::projects::last_working_version
