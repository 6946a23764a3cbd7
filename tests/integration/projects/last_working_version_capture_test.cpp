// The last working version captured from a build our arduino-cli really compiled for the Uno: its build
// options give the Core version, its size lines the resources, its HEX the frozen firmware.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/observation/upload_artifacts/upload_artifact_manifest.hpp"
#include "app/projects/last_working_version/capture.hpp"
#include "app/projects/last_working_version/dependency_restore.hpp"
#include "app/projects/last_working_version/version_reader.hpp"
#include "app/projects/last_working_version/version_store.hpp"
#include "base/hash/sha256.hpp"
#include "tests/support/printed_number.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/virtual_uno.hpp"

namespace zarn::app::projects::last_working_version {
namespace {

namespace fs = std::filesystem;

// The board a test names, decoded as the command edge does.
engine::fqbn::BoardTarget target(std::string_view text) {
    // The result is unwrapped without a check, so pass only board texts that decode, such as
    // `arduino:avr:uno`.
    return engine::fqbn::BoardTarget::decode(text).value();
}
using testing::read_file;
using testing::write_file;
using testing::write_tree_file;

// SetUp seals the build folder with this signature and facts() hands the same one to the capture,
// so the two sides agree. A test that seals the folder again has to use it too.
constexpr std::string_view k_signature = "signature-1";
// The platform version the "avr_root" fixture packages.
constexpr std::string_view k_core_version = "1.8.7";

// A sealed AVR build as our arduino-cli leaves it, a user library, and a store to capture into.
class Capture : public ::testing::Test {
protected:
    // One compile for the suite; each test captures from its own copy of the build folder.
    static void SetUpTestSuite() {
        s_suite = new testing::TempDir();
        // Arduino wants the main sketch file named after its folder. The same name returns in
        // `Blink.ino.hex`, which the tests look up in the build folder and in the frozen copy.
        testing::write_tree_file(*s_suite / "Blink" / "Blink.ino",
                                 "void setup() { pinMode(13, OUTPUT); }\n"
                                 "void loop() { digitalWrite(13, !digitalRead(13)); delay(500); }\n");
        // Both the sketch and the build folder lie inside `s_suite`, so that folder is made first.
        // The result keeps the HEX path and the CLI's printed text, which facts() and the flash
        // checks read.
        s_blink = new testing::UnoBuild(testing::compile_uno_sketch(testing::program_path("arduino-cli"),
                                                                    *s_suite / "Blink", *s_suite / "build"));
    }
    static void TearDownTestSuite() {
        // Released in the reverse order of creation, since the build's HEX path points into the
        // folder that `s_suite` holds.
        delete s_blink;
        delete s_suite;
    }

    void SetUp() override {
        ASSERT_TRUE(fs::is_directory(testing::avr_fixture_root() / "packages")) << "avr_root fixture missing";
        // The copy creates `build` itself but no parents above it, so `temp / "Blink"` has to
        // exist first.
        fs::create_directories(build.parent_path());
        fs::copy(s_blink->hex.parent_path(), build, fs::copy_options::recursive);
        // The folder is called `Blinker` and the key is written in capitals, so a recorded name of
        // `Blinker Lib` shows that the name was taken from this file, with the key's case ignored.
        write_tree_file(library / "library.properties", "NAME=Blinker Lib\nversion=1.2.0\n");
        write_tree_file(library / "src" / "Blinker.h", "#pragma once\n");
        ASSERT_TRUE(
            observation::seal_upload_artifact_manifest(build, target("arduino:avr:uno"), k_signature));
        write_file(project, "{}");
    }

    // Every call gives a fresh, valid input, so a test can spoil one member and know that the
    // refusal comes from that member.
    records::LastWorkingVersionCapture input() const {
        return {.project_path = project.string(),
                .workspace_json = R"({"blocks":{}})",
                .generated_code = "void setup() {}\nvoid loop() {}\n",
                .board = "arduino:avr:uno",
                .board_package_id = "",
                .board_options_json = "{}",
                .block_count = 2,
                .board_passport_lock = std::nullopt};
    }
    // The library is listed twice on purpose, to show that it is copied once. No device evidence
    // is given, which an AVR board may lack; the same context with an ESP32 board is refused.
    CaptureContext facts() const {
        return {.build_directory = build,
                .board = *engine::fqbn::BoardTarget::decode("arduino:avr:uno"),
                .build_signature = std::string(k_signature),
                .arduino_cli_version = "1.0.0",
                .toolchain_key = "toolchain-key",
                .compile_profile = "release",
                .optimization_label = "platform-default",
                // The CLI's output and the evidence line the compile pipeline adds to it.
                .compile_log = s_blink->printed + "[DIAG] Compile evidence: warning_count=0\n",
                .upload_log = "avrdude done.\n",
                .library_folders = {library, library},
                .device_evidence = std::nullopt};
    }
    // Asks the resolver the store itself uses, so the tests do not repeat the rule that turns a
    // project path into a folder name.
    fs::path project_dir() const { return resolve_version_project_dir(store, project.string()); }
    // Returns every entry, not just versions, so a staging folder left behind makes an exact
    // comparison fail. The names are sorted because directory order is unspecified. The iterator
    // throws when the folder does not exist, so call this after a successful capture.
    std::vector<std::string> folders() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(project_dir())) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }

    static inline testing::TempDir* s_suite = nullptr;
    static inline testing::UnoBuild* s_blink = nullptr;
    // Declared before the paths below, which are initialised from it; members are built in the
    // order they are declared.
    testing::TempDir temp;
    fs::path build = temp / "Blink" / "build";
    fs::path library = temp / "libraries" / "Blinker";
    fs::path store = temp / "desktop" / std::string(k_last_working_version_folder);
    fs::path project = temp / "Blink.zarn";
};

TEST_F(Capture, FreezesTheUploadAndTheReaderProvesItIntact) {
    const auto version = capture_last_working_version(store, input(), facts());
    ASSERT_TRUE(version) << version.error().message;
    // Thirteen digits, a dash and 32 hex digits. The fixed width lets ids sort as text in the
    // order of their numbers.
    EXPECT_TRUE(std::regex_match(version->id, std::regex("[0-9]{13}-[0-9a-f]{32}")));
    EXPECT_EQ(version->project.name, "Blink");
    EXPECT_EQ(version->environment.core_id, "arduino:avr");
    EXPECT_EQ(version->environment.core_version, k_core_version);
    EXPECT_EQ(version->environment.optimization, "platform-default");
    // The expected figure is read from the CLI's own output, so the test holds no byte count that
    // another toolchain would change.
    EXPECT_EQ(version->resources.flash_used_bytes, testing::printed_number(s_blink->printed, "Sketch uses "));
    // facts() passes no device evidence, so the device stays a default-built snapshot.
    EXPECT_EQ(version->device, state_documents::DeviceSnapshot{});
    // The library listed twice is copied once, under the name its properties give.
    ASSERT_EQ(version->lock.dependencies.size(), 1u);
    const auto& dependency = version->lock.dependencies.front();
    EXPECT_EQ(dependency.name, "Blinker Lib");
    EXPECT_EQ(dependency.version, "1.2.0");
    // The folder name is a three-digit index and the library's name with its space replaced:
    // `Blinker Lib` at index 0 becomes `000-Blinker_Lib`.
    EXPECT_EQ(dependency.snapshot_path, "dependencies/000-Blinker_Lib");
    // The two files are `library.properties` and `src/Blinker.h`; files in subfolders are counted
    // as well.
    EXPECT_EQ(dependency.file_count, 2u);
    ASSERT_EQ(version->firmware.artifacts.size(), 1u);
    EXPECT_EQ(version->firmware.build_directory, "firmware/Blink/build");
    EXPECT_EQ(version->firmware.artifacts.front().role, "avr-application");
    // The expected hash is taken from the build folder the capture read, so the record is compared
    // with the source bytes and not with its own copy.
    EXPECT_EQ(version->firmware.artifacts.front().sha256,
              hash::sha256_hex(read_file(build / "Blink.ino.hex")));

    const fs::path folder = project_dir() / version->id;
    EXPECT_EQ(read_file(folder / "generated.ino"), input().generated_code);
    EXPECT_EQ(read_file(folder / "zarn.lock"), version->lock.content);
    EXPECT_LT(version->lock.content.find("\"boardPackageId\""),
              version->lock.content.find("\"boardPassportLock\""));
    // The leading space has to be trimmed for the path to lead to the same project folder. The
    // answer has two layers: the outer one reports a failure, the inner one is empty when no
    // intact version exists.
    const auto found = read_last_working_version_metadata(store, " " + project.string());
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->record, *version);
    EXPECT_EQ(folders(), std::vector<std::string>{version->id});
}

// Hand-written build options of forms our CLI no longer writes: an older build's options name no platform
// folder, a malformed one holds a list. The version is kept without a Core version, and the capture says
// which member it could not read.
TEST_F(Capture, OlderAndMalformedBuildOptionsLeaveTheCoreVersionOpenAndSaySo) {
    // In the first row the member is text but names no platform folder. In the second it is a
    // list, and the 1.8.6 path inside must not be picked up as the version.
    const struct {
        std::string_view options;
        std::string_view warning;
    } rows[] = {
        {R"({"fqbn":"arduino:avr:uno","hardwareFolders":"/t/packages,/t/sketchbook/hardware"})",
         "‘上一个可用版本’未记录 Core 版本：build.options.json 的 hardwareFolders 没有 arduino:avr "
         "的平台目录"},
        {R"({"fqbn":"arduino:avr:uno","hardwareFolders":["/t/packages/arduino/hardware/avr/1.8.6"]})",
         "‘上一个可用版本’未记录 Core 版本：build.options.json 没有文本成员 hardwareFolders"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.options);
        write_file(build / "build.options.json", row.options);
        // Sealed again after the edit, so the manifest describes the folder as it now is and the
        // capture is judged on its options alone.
        ASSERT_TRUE(
            observation::seal_upload_artifact_manifest(build, target("arduino:avr:uno"), k_signature));
        // Made afresh for each row, so the comparison below demands exactly one warning. The text
        // is copied because the callback receives only a view of it.
        std::vector<std::string> warnings;
        CaptureContext context = facts();
        context.warn = [&warnings](std::string_view text) { warnings.emplace_back(text); };
        const auto version = capture_last_working_version(store, input(), context);
        ASSERT_TRUE(version) << version.error().message;
        EXPECT_EQ(version->environment.core_version, std::nullopt);
        // An unknown Core version is written into the lock as an explicit null rather than left
        // out. The flash figure is still recorded, because it comes from the compile log and not
        // from these options.
        EXPECT_NE(version->lock.content.find("\"version\": null"), std::string::npos);
        EXPECT_EQ(version->resources.flash_used_bytes,
                  testing::printed_number(s_blink->printed, "Sketch uses "));
        EXPECT_EQ(warnings, std::vector<std::string>{std::string(row.warning)});
    }
}

// A locked rebuild builds from the version's own library snapshots, in a cache named by its lock,
// toolchain and board; a project without a version has nothing to rebuild.
TEST_F(Capture, RebuildInputsAreTheSnapshotsAndTheCleanBuildKey) {
    EXPECT_EQ(load_last_working_version_for_rebuild(store, project.string()).error().message,
              "当前工程还没有‘上一个可用版本’。");
    const auto version = capture_last_working_version(store, input(), facts());
    ASSERT_TRUE(version) << version.error().message;
    const auto inputs = load_last_working_version_for_rebuild(store, project.string());
    ASSERT_TRUE(inputs) << inputs.error().message;
    EXPECT_EQ(inputs->version_record, *version);
    // The root lies inside the version's own folder, so later changes to the user's library cannot
    // reach a rebuild.
    EXPECT_EQ(inputs->library_roots,
              std::vector<fs::path>{project_dir() / version->id / "dependencies" / "000-Blinker_Lib"});
    // The key joins a fixed prefix, the lock's hash, the toolchain key and the board, so a change
    // in any of the three selects another cache.
    EXPECT_EQ(inputs->clean_build_key,
              "zarn-clean-build-v1:" + version->lock.sha256 + ":toolchain-key:arduino:avr:uno");
}

TEST_F(Capture, KeepsTheTwoNewestAndFallsBackWhenTheNewestIsDamaged) {
    std::vector<std::string> ids;
    // The inputs are the same in each round, yet every capture has to form a version of its own.
    for (int i = 0; i < 3; ++i) {
        const auto version = capture_last_working_version(store, input(), facts());
        ASSERT_TRUE(version) << version.error().message;
        ids.push_back(version->id);
    }
    // The oldest, `ids[0]`, is gone. Comparing sorted names with the capture order also shows that
    // a later id sorts after an earlier one.
    EXPECT_EQ(folders(), (std::vector<std::string>{ids[1], ids[2]}));
    // One changed firmware byte makes the newest invisible; the older one answers.
    const fs::path hex = project_dir() / ids[2] / "firmware" / "Blink" / "build" / "Blink.ino.hex";
    std::string bytes = read_file(hex);
    // A `1` becomes `2` and anything else becomes `1`, so the byte is sure to change while the
    // file keeps its length; a size check alone would not notice.
    bytes[1] = bytes[1] == '1' ? '2' : '1';
    write_file(hex, bytes);
    // The verifier is called directly because it names the damaged segment by its role, whereas
    // the reader just passes over the damaged version.
    EXPECT_EQ(verify_last_working_version(project_dir() / ids[2],
                                          *state_documents::deserialize_last_working_version(
                                              read_file(project_dir() / ids[2] / "baseline.json")))
                  .error()
                  .message,
              "上一个可用版本固件段校验失败：avr-application");
    EXPECT_EQ((*read_last_working_version_metadata(store, project.string()))->record.id, ids[1]);
    write_file(project_dir() / ids[1] / "generated.ino", "changed files are not what is verified");
    // With its lock gone the older version fails too. The reader then answers that there is none,
    // not an error.
    fs::remove(project_dir() / ids[1] / "zarn.lock");
    EXPECT_FALSE(*read_last_working_version_metadata(store, project.string()));

    ASSERT_TRUE(delete_last_working_versions(store, project.string()));
    EXPECT_FALSE(fs::exists(project_dir()));
    // Deleting again succeeds with nothing left to delete, while a blank path is refused as an
    // error.
    EXPECT_TRUE(delete_last_working_versions(store, project.string()));
    EXPECT_EQ(delete_last_working_versions(store, " ").error().message, "工程路径不能为空");
}

TEST_F(Capture, RefusedCapturesLeaveNoStagingFolderAndOlderVersionsIntact) {
    const auto first = capture_last_working_version(store, input(), facts());
    ASSERT_TRUE(first) << first.error().message;
    // Starts from a good context and applies one change, so each case differs from a capture that
    // would succeed in a single point.
    const auto with_library = [&](auto change) {
        CaptureContext context = facts();
        change(context);
        return context;
    };
    records::LastWorkingVersionCapture oversized = input();
    // The opening `{"x":"` takes 6 bytes and the closing `"}` takes 2, so 24 MiB - 7 letters give
    // 24 MiB + 1 in total: 25,165,825 bytes. The generated code is emptied below so that it adds
    // nothing.
    oversized.workspace_json = R"({"x":")" + std::string((24u << 20) - 7, 'a') + "\"}";
    oversized.generated_code.clear();
    const struct {
        std::string_view what;
        records::LastWorkingVersionCapture capture;
        CaptureContext context;
        std::string error;
    } cases[] = {
        {"blank path",
         [&] {
             auto c = input();
             c.project_path = " ";
             return c;
         }(),
         facts(), "当前工程没有可用于保存‘上一个可用版本’的路径"},
        {"array workspace",
         [&] {
             auto c = input();
             c.workspace_json = "[]";
             return c;
         }(),
         facts(), "积木工程必须是一个完整 JSON 对象"},
        {"over 24 MiB", oversized, facts(), "工程快照超过 24 MiB 安全上限"},
        {"no measurements", input(), with_library([](CaptureContext& c) { c.compile_log = "done\n"; }),
         "Last-working baseline rejected: compile log has no complete Flash used/maximum measurement."},
        {"ESP32 without a device", input(), with_library([](CaptureContext& c) {
             c.board = *engine::fqbn::BoardTarget::decode("esp32:esp32:esp32");
         }),
         "ESP32 未形成可用版本：本次上传没有取得独立真机证据"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        const auto refused = capture_last_working_version(store, row.capture, row.context);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, row.error);
        EXPECT_EQ(folders(), std::vector<std::string>{first->id});
    }
    // A library holding a link or an empty file.
    fs::create_symlink(library / "src" / "Blinker.h", library / "alias.h");
    // The link points at a file inside the same library and is refused all the same. The message
    // gives the canonical path, hence the canonical library folder here.
    EXPECT_EQ(capture_last_working_version(store, input(), facts()).error().message,
              "依赖快照拒绝符号链接：" + (fs::canonical(library) / "alias.h").string());
    // The link has to go first, or the next capture would be refused for it and not for the empty
    // file.
    fs::remove(library / "alias.h");
    write_file(library / "empty.txt", "");
    EXPECT_NE(capture_last_working_version(store, input(), facts()).error().message.find("不是非空普通文件"),
              std::string::npos);
    EXPECT_EQ(folders(), std::vector<std::string>{first->id});
    EXPECT_EQ((*read_last_working_version_metadata(store, project.string()))->record, *first);
}

TEST_F(Capture, AStoredPathLeavingTheVersionMakesItInvisible) {
    const auto version = capture_last_working_version(store, input(), facts());
    ASSERT_TRUE(version) << version.error().message;
    for (const std::string_view escape : {"../x", "/etc/passwd"}) {
        SCOPED_TRACE(escape);
        // Edited from the captured version each time, so the second path does not build on the
        // first.
        state_documents::LastWorkingVersion edited = *version;
        edited.lock.path = escape;
        // The edited record is also stored, because the reader below works from `baseline.json`
        // while the verifier is handed the record.
        ASSERT_TRUE(
            write_last_working_version_metadata(project_dir() / version->id / "baseline.json", edited));
        EXPECT_EQ(verify_last_working_version(project_dir() / version->id, edited).error().message,
                  fmt::format("可用版本路径越界：{}", escape));
        EXPECT_FALSE(*read_last_working_version_metadata(store, project.string()));
    }
}

TEST_F(Capture, DependencyRestorePutsChangedLibrariesBackWithABackupAndOnlyForTheRecordedCore) {
    ASSERT_TRUE(capture_last_working_version(store, input(), facts()));
    const std::vector<fs::path> roots{temp / "libraries"};
    // The library is still unchanged here, so the refusal depends on the Core version alone.
    EXPECT_EQ(restore_last_working_dependencies(store, roots, project.string(), "1.8.6").error().message,
              "完整恢复已阻止：可用版本使用 Core 1.8.7，当前环境为 1.8.6。Zarn 不会静默联网安装或降级 "
              "Core，请先在核心管理器中准备该版本。");
    // A blank current version counts as no recognised Core, not as a match.
    EXPECT_NE(restore_last_working_dependencies(store, roots, project.string(), " ")
                  .error()
                  .message.find("未安装/未识别"),
              std::string::npos);

    // Spaces around the version are ignored. A library that already matches is reported as such,
    // and no backup folder is made.
    const auto matching = restore_last_working_dependencies(store, roots, project.string(), " 1.8.7 ");
    ASSERT_TRUE(matching) << matching.error().message;
    EXPECT_EQ(matching->already_matching, std::vector<std::string>{"Blinker Lib"});
    EXPECT_TRUE(matching->restored.empty());
    EXPECT_FALSE(matching->backup_root);

    // Two kinds of change: an altered file, and a file the snapshot does not hold. A restore that
    // merely copied files over would leave the second in place.
    write_file(library / "src" / "Blinker.h", "#pragma once\nint changed;\n");
    write_file(library / "extra.txt", "added later");
    const auto restored = restore_last_working_dependencies(store, roots, project.string(), "1.8.7");
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(restored->restored, std::vector<std::string>{"Blinker Lib"});
    ASSERT_TRUE(restored->backup_root);
    EXPECT_EQ(read_file(library / "src" / "Blinker.h"), "#pragma once\n");
    EXPECT_FALSE(fs::exists(library / "extra.txt"));
    // The replaced folder is kept whole in the backup. A usable recorded name is taken as it is,
    // with its space, unlike the snapshot's `000-Blinker_Lib`.
    EXPECT_EQ(read_file(fs::path(*restored->backup_root) / "000-Blinker Lib" / "extra.txt"), "added later");

    // Only folders below the managed roots are ever replaced.
    EXPECT_EQ(restore_last_working_dependencies(store, {temp / "elsewhere"}, project.string(), "1.8.7")
                  .error()
                  .message,
              "完整恢复已阻止：依赖 Blinker Lib 的原路径不在 Zarn 托管库目录中，不能自动覆盖：" +
                  fs::canonical(library).string());
}

TEST_F(Capture, ARecordedLibraryNameNeverPlacesTheBackupOutsideItsFolder) {
    auto version = capture_last_working_version(store, input(), facts());
    ASSERT_TRUE(version) << version.error().message;
    version->lock.dependencies.at(0).name = "../../../../../escaped";
    // Just the stored record changes; the lock and the snapshot stay as captured, and the version
    // is still accepted for a restore.
    ASSERT_TRUE(write_last_working_version_metadata(project_dir() / version->id / "baseline.json", *version));
    // A difference is needed, since a matching library would be left alone and no backup would be
    // made.
    write_file(library / "extra.txt", "added later");
    const auto restored =
        restore_last_working_dependencies(store, {temp / "libraries"}, project.string(), "1.8.7");
    ASSERT_TRUE(restored) << restored.error().message;
    ASSERT_TRUE(restored->backup_root);
    // The climbing name is not used for the folder; the backup carries the name of the snapshot
    // folder instead and stays below the backup root.
    EXPECT_EQ(read_file(fs::path(*restored->backup_root) / "000-Blinker_Lib" / "extra.txt"), "added later");
}

}  // namespace
}  // namespace zarn::app::projects::last_working_version
