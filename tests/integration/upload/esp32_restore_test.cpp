// restore_last_working_firmware for an ESP32 version. There is no ESP32 toolchain on this machine: a
// fixture core (boards and platform files) whose esptool is a script answers flash-id with the board the
// case names and tells the board (the test, on the pseudo-terminal's other side) what it is asked; our
// arduino-cli runs the core's upload recipe. It proves the restore's device gate and its order, not esptool.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/dispatch/test_context.hpp"
#include "app/observation/upload_artifacts/upload_artifact_manifest.hpp"
#include "app/projects/last_working_version/capture.hpp"
#include "app/projects/last_working_version/version_store.hpp"
#include "app/upload/firmware_restore/firmware_restore.hpp"
#include "base/json/writer.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "engine/uploader/upload_transport.hpp"
#include "tests/support/loopback_page.hpp"
#include "tests/support/pty_pair.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::upload {
namespace {

namespace fs = std::filesystem;
namespace lwv = projects::last_working_version;
using testing::read_file;
using testing::write_file;
using testing::write_tree_file;

constexpr std::string_view k_fqbn = "esp32:esp32:esp32";
constexpr std::string_view k_board_16mb =
    "Chip is ESP32-D0WD-V3 (revision v3.0)\nDetected flash size: 16MB\n";

class Esp32Restore : public ::testing::Test, protected dispatch::TestCommandContext {
protected:
    void SetUp() override {
        auto sysroot = engine::sysroot::initialize_sysroot(temp / "sysroot", "zarn");
        ASSERT_TRUE(sysroot) << sysroot.error().message;
        const fs::path root = sysroot->root;
        context.paths.toolchain_root = [root]() -> Result<fs::path> { return root; };
        // Our arduino-cli itself, not a script running it from the build: an upload's box shows the
        // toolchain root and nothing else of the test's.
        fs::create_directories(root / "bin");
        fs::copy_file(::zarn::testing::program_path("arduino-cli"), root / "bin/arduino-cli");
        core = root / "packages/esp32/hardware/esp32/3.0.0";
        write_tree_file(core / "platform.txt",
                        "name=ESP32 Arduino\nversion=3.0.0\n"
                        "tools.esptool_py.path={runtime.platform.path}/../../../tools/esptool_py/4.7.0\n"
                        "tools.esptool_py.cmd=esptool\n"
                        "tools.esptool_py.upload.params.verbose=\ntools.esptool_py.upload.params.quiet=\n"
                        "tools.esptool_py.upload.pattern=\"{path}/{cmd}\" --port \"{serial.port}\" "
                        "write_flash @\"{build.path}/flash_args\"\n");
        write_tree_file(core / "boards.txt",
                        "esp32.name=ESP32 Dev Module\nesp32.build.mcu=esp32\nesp32.build.flash_size=4MB\n"
                        "esp32.build.partitions=default\nesp32.upload.tool=esptool_py\n");
        write_tree_file(core / "tools/partitions/boot_app0.bin", "boot");
        const fs::path esptool = root / "packages/esp32/tools/esptool_py/4.7.0/esptool";
        // It runs in the upload's box, which shows the port and the toolchain root (its answer's folder)
        // but no other folder of the test's.
        answer = esptool.parent_path() / "answer.txt";
        write_tree_file(esptool, "#!/bin/sh\necho \"$@\" > \"$2\"\n"
                                 "case \"$*\" in *flash-id*) cat '" + answer.string() +
                                     "';; *write_flash*) echo 'Hash of data verified.';; esac\n");
        fs::permissions(esptool, fs::perms::owner_all);
        fs::create_directories(temp / "tmp");
        // The pseudo-terminal is a port only once the user added it.
        ASSERT_TRUE(named_ports.add(port, {}));
        context.emit_event = [this](std::string_view event, json::Value payload) {
            if (event == "build-log") {
                build_log += payload.as_string();
            }
        };
        capture();
    }

    // A sealed ESP32 build as the core leaves it, kept as the project's last working version.
    void capture() {
        const fs::path build = temp / "Blink/build";
        write_tree_file(build / "build.options.json",
                        R"({"fqbn":"esp32:esp32:esp32","hardwareFolders":")" + core.string() + R"("})");
        write_file(build / "flash_args",
                   "--flash-mode dio --flash-freq 80m --flash-size 4MB\n0x1000 Blink.ino.bootloader.bin\n"
                   "0x8000 Blink.ino.partitions.bin\n0xe000 boot_app0.bin\n0x10000 Blink.ino.bin\n");
        write_file(build / "Blink.ino.elf", "elf");
        write_file(build / "Blink.ino.bootloader.bin", "bootloader");
        write_file(build / "Blink.ino.partitions.bin", "partitions");
        write_file(build / "Blink.ino.bin", "application");
        write_file(build / "partitions.csv", "nvs,data,nvs,0x9000,0x5000\n");
        ASSERT_TRUE(observation::seal_upload_artifact_manifest(
            build, engine::fqbn::BoardTarget::decode(k_fqbn).value(), "signature-1"));
        write_file(project, "{}");
        const auto captured = lwv::capture_last_working_version(
            temp / "desktop" / std::string(lwv::k_last_working_version_folder),
            {.project_path = project.string(),
             .workspace_json = R"({"blocks":{}})",
             .generated_code = "void setup() {}\nvoid loop() {}\n",
             .board = std::string(k_fqbn),
             .board_package_id = "",
             .board_options_json = "{}",
             .block_count = 1,
             .board_passport_lock = std::nullopt},
            {.build_directory = build,
             .board = *engine::fqbn::BoardTarget::decode(k_fqbn),
             .build_signature = "signature-1",
             .arduino_cli_version = "1.0.0",
             .toolchain_key = "recorded-toolchain",
             .compile_profile = "release",
             .optimization_label = "platform-default",
             .compile_log =
                 "Sketch uses 1024 bytes (3%) of program storage space. Maximum is 1310720 bytes.\n"
                 "Global variables use 64 bytes (1%) of dynamic memory, leaving 327616 bytes for "
                 "local variables. Maximum is 327680 bytes.\n[DIAG] Compile evidence: warning_count=0\n",
             .upload_log = "Hash of data verified.\n",
             .library_folders = {},
             .device_evidence = lwv::DeviceEvidence{"ESP32-D0WD-V3", "v3.0", 4u << 20, std::nullopt}});
        ASSERT_TRUE(captured) << captured.error().message;
    }

    // The restore's error text, or "<success>".
    std::string restore(std::string_view port) {
        build_log.clear();
        const auto outcome = call_body(
            bodies, "restore_last_working_firmware",
            json::write(json::Value(
                testing::arguments({{"projectPath", project.string()}, {"port", std::string(port)}}))));
        return outcome ? std::string("<success>") : outcome.error().as_string();
    }

    std::size_t staged_folders() const {
        const fs::path staging = temp / "tmp" / std::string(k_restore_staging_folder);
        return fs::exists(staging) ? static_cast<std::size_t>(std::distance(fs::directory_iterator(staging),
                                                                            fs::directory_iterator()))
                                   : 0;
    }

    // What esptool told the board since the last call, each run's arguments a line.
    std::string asked() {
        m_asked += board.take_received();
        return m_asked;
    }
    void forget_asked() {
        asked();
        m_asked.clear();
    }

    fs::path core;
    // The board's port: esptool tells it what it is asked, and a restore takes only a serial port.
    testing::PtyPair board;
    std::string m_asked;
    std::string port = board.name();
    fs::path project = temp / "Blink.zarn";
    fs::path answer;
    std::string build_log;
    engine::processes::SerialOperationLock serial_operation;
    NamedSerialPorts named_ports;
    dispatch::CommandBodies bodies = firmware_restore_command_bodies(serial_operation, named_ports);
};

TEST_F(Esp32Restore, TheBoardIsProbedBeforeTheFirmwareIsWrittenAndOnlyWhenItCanTakeIt) {
    // A board of the version's family with more Flash than its 4 MB takes the firmware; the probe comes
    // before the write.
    write_file(answer, std::string(k_board_16mb));
    EXPECT_EQ(restore(port), "<success>") << build_log;
    const std::string calls = asked();
    const std::size_t probe = calls.find("--port " + port + " flash-id\n");
    const std::size_t write = calls.find("--port " + port + " write_flash @");
    EXPECT_TRUE(probe != std::string::npos && write != std::string::npos && probe < write) << calls;
    EXPECT_NE(build_log.find("[INFO] 恢复真机门禁通过：芯片 ESP32-D0WD-V3，实体 Flash 16 MiB，"
                             "PSRAM 未明确报告。\n"),
              std::string::npos)
        << build_log;
    EXPECT_NE(build_log.find("[WARN] 当前上传工具链与可用版本记录不同"), std::string::npos);
    EXPECT_EQ(staged_folders(), 0u);

    // A board that cannot take it, or a port that is none, is never written to.
    const struct {
        std::string_view board;
        std::string port;
        std::string error;
    } refusals[] = {
        {"Chip is ESP32-D0WD-V3\nDetected flash size: 2MB\n", port,
         "恢复固件已阻止：基线配置需要 4 MB，真机只报告 2 MB"},
        {"Chip is ESP32-S3 (QFN56)\nDetected flash size: 16MB\n", port,
         "恢复固件已阻止：基线目标为 esp32，当前真机为 esp32s3"},
        // The port rules of every upload: what is no serial port is refused before the probe.
        {k_board_16mb, "  ", std::string(engine::uploader::k_upload_no_port_text)},
        {k_board_16mb, " " + port + " ", " " + port + "  is not a serial port"},
        {k_board_16mb, std::string(161, 'p'), std::string(161, 'p') + " is not a serial port"},
        {k_board_16mb, "/dev/ptmx", "/dev/ptmx is not a serial port"},
        {k_board_16mb, "/dev/zarn-esp", "No serial port at /dev/zarn-esp"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.error);
        forget_asked();
        write_file(answer, std::string(refusal.board));
        EXPECT_EQ(restore(refusal.port), refusal.error);
        EXPECT_EQ(asked().find("write_flash"), std::string::npos);
        // A board is probed only on a serial port.
        EXPECT_EQ(!asked().empty(), refusal.port == port);
        EXPECT_EQ(staged_folders(), 0u);
    }

    // While another serial operation holds the port, nothing is asked of the board.
    forget_asked();
    write_file(answer, std::string(k_board_16mb));
    {
        const auto held = engine::processes::try_acquire_serial_operation_lock(serial_operation);
        ASSERT_TRUE(held);
        EXPECT_EQ(restore(port), "恢复固件未开始：另一项串口操作正在进行，请等待其结束后重试");
    }
    EXPECT_EQ(asked(), "");
    EXPECT_EQ(staged_folders(), 0u);
}

// The board definition must say which chip and how much Flash the version was built for.
TEST_F(Esp32Restore, ABoardDefinitionWithoutChipOrFlashRefusesBeforeTheProbe) {
    write_file(answer, std::string(k_board_16mb));
    const struct {
        std::string_view boards;
        std::string error;
    } cases[] = {
        {"esp32.name=ESP32 Dev Module\nesp32.build.flash_size=4MB\nesp32.upload.tool=esptool_py\n",
         "恢复固件已阻止：基线没有可验证的芯片族"},
        {"esp32.name=ESP32 Dev Module\nesp32.build.mcu=esp32\nesp32.build.flash_size=0MB\n"
         "esp32.upload.tool=esptool_py\n",
         "恢复固件已阻止：基线没有可验证的 Flash 容量配置"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.error);
        write_file(core / "boards.txt", std::string(row.boards));
        EXPECT_EQ(restore(port), row.error);
        EXPECT_EQ(asked(), "");
    }
}

}  // namespace
}  // namespace zarn::app::upload
