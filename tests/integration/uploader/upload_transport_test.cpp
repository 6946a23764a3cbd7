// The upload transport end to end: the core's avrdude and our arduino-cli writing sketches into the
// virtual Uno, the lower-speed retry, cancellation, and the strict checks of the direct avrdude recipe.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/uploader/direct_avr_upload.hpp"
#include "engine/uploader/recording_sink_for_tests.hpp"
#include "engine/uploader/serial_monitor.hpp"
#include "engine/uploader/upload_transport.hpp"
#include "platform/serial/serial_port.hpp"
#include "tests/support/fake_stk500.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/pty_pair.hpp"
#include "tests/support/uno_sketches.hpp"
#include "tests/support/virtual_uno.hpp"

namespace zarn::testing {
namespace {

// The board a test names, decoded as the command edge does.
engine::fqbn::BoardTarget target(std::string_view text) {
    return engine::fqbn::BoardTarget::decode(text).value();
}

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace uploader = engine::uploader;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class UploadTransport : public ::testing::Test {
protected:
    void SetUp() override {
        if (vuno_program().empty()) {
            GTEST_SKIP() << "vuno not built";
        }
        // A toolchain root of the test's own: the packaged AVR platform and avrdude copied (tests edit
        // them), the compiler linked, our arduino-cli in bin with a configuration that reads this root.
        const fs::path fixture = avr_fixture_root() / "packages/arduino";
        for (const auto& entry : fs::directory_iterator(fixture / "hardware/avr")) {
            m_platform = m_root / "packages/arduino/hardware/avr" / entry.path().filename();
            fs::create_directories(m_platform.parent_path());
            fs::copy(entry.path(), m_platform, fs::copy_options::recursive);
        }
        fs::create_directories(m_root / "packages/arduino/tools");
        fs::copy(fixture / "tools/avrdude", m_root / "packages/arduino/tools/avrdude",
                 fs::copy_options::recursive);
        fs::create_directory_symlink(fixture / "tools/avr-gcc", m_root / "packages/arduino/tools/avr-gcc");
        fs::create_directories(m_root / "bin");
        fs::create_symlink(::zarn::testing::program_path("arduino-cli"), m_root / "bin/arduino-cli");
        write_file(m_root / "arduino-cli.yaml", fmt::format("directories:\n  data: {}\n  user: {}\n",
                                                            m_root.string(), (m_temp / "user").string()));
        m_build = UnoSketches::echo_hex(115200).parent_path();
    }

    // Checked as the upload command checks it, with the port added first as a user adds a simulator's
    // (what the port menu takes), then written.
    Result<uploader::UploadTransportOutcome> upload(const std::string& fqbn, const std::string& port,
                                                    const fs::path& build) {
        std::vector<platform::serial::SerialPort> added;
        if (platform::serial::check_port_to_add(port, {})) {
            added.push_back({port, std::nullopt});
        }
        const uploader::UploadPort checked = ZARN_TRY(uploader::check_upload_port(port, added));
        return uploader::run_upload_transport(
            m_sink, m_sink, engine::sysroot::Sysroot{m_root, nullptr}, build, target(fqbn), checked,
            m_sink.token.subscribe(), uploader::PhysicalFlashProbe::skip, {.ports = [&] { return added; }});
    }

    // What the board prints once its port is opened.
    static std::string console_text(const std::string& port, const std::string& wanted) {
        std::mutex mutex;
        std::string text;
        auto monitor = uploader::start_serial_monitor(
            port, 115200,
            [&](std::vector<std::uint8_t> chunk) {
                std::lock_guard lock(mutex);
                text.append(chunk.begin(), chunk.end());
            },
            [](std::string) {});
        if (!monitor) {
            return "cannot open: " + monitor.error().message;
        }
        return wait_for_text(wanted, 10s, [&] {
            std::lock_guard lock(mutex);
            return text;
        });
    }

    void edit_platform(const std::string& from, const std::string& to) {
        std::string text = read_file(m_platform / "platform.txt");
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        write_file(m_platform / "platform.txt", text.replace(at, from.size(), to));
    }

    TempDir m_temp;
    fs::path m_root = m_temp / "root";
    fs::path m_platform;
    fs::path m_build;
    uploader::RecordingSink m_sink;
};

TEST_F(UploadTransport, UnoBoardsGetTheCoresOwnAvrdudeDirectly) {
    VirtualUno board(m_temp / "uart.log");

    const auto outcome = upload("arduino:avr:uno", board.port(), m_build);

    ASSERT_TRUE(outcome) << outcome.error().message << m_sink.text();
    EXPECT_TRUE(outcome->log.starts_with("[ZARN] Upload transport: direct-avrdude\n")) << outcome->log;
    EXPECT_TRUE(outcome->log.ends_with("[INFO] Upload process exited successfully (direct-avrdude).\n"));
    EXPECT_FALSE(outcome->physical_flash);
    EXPECT_TRUE(contains(m_sink.text(),
                         fmt::format("[INFO] Upload Transport: direct avrdude (Arduino AVR uno, artifact {})",
                                     (m_build / "echo115200.ino.hex").string())));
    EXPECT_EQ(m_sink.steps.back(), (uploader::UploadProgressStep{100.0F, "Upload complete"}));
    EXPECT_EQ(m_sink.messages.front(), "Starting Upload...");
    const std::string printed = console_text(board.port(), "vuno says hello at 115200\r\n");
    EXPECT_TRUE(contains(printed, "vuno says hello at 115200")) << printed;
}

TEST_F(UploadTransport, OtherBoardsGoThroughTheArduinoCli) {
    VirtualUno board(m_temp / "uart.log");

    const auto outcome = upload("arduino:avr:unomini", board.port(), m_build);

    ASSERT_TRUE(outcome) << outcome.error().message << m_sink.text();
    EXPECT_TRUE(contains(m_sink.text(),
                         "ms (not applicable)\n[INFO] Upload Transport: Arduino CLI compatibility path\n"))
        << m_sink.text();
    EXPECT_TRUE(outcome->log.starts_with("[ZARN] Upload transport: arduino-cli\n")) << outcome->log;
    const std::string printed = console_text(board.port(), "vuno says hello at 115200\r\n");
    EXPECT_TRUE(contains(printed, "vuno says hello at 115200")) << printed;
}

// The upload's programs run in its box: a platform's upload recipe can neither read a key in a home
// beside it nor write a start-up file there.
TEST_F(UploadTransport, AnUploadRecipeSeesNothingOutsideItsBox) {
    const fs::path home = m_temp / "home";
    fs::create_directories(home / ".ssh");
    write_file(home / ".ssh/id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjE\n");
    edit_platform(
        R"(tools.avrdude.upload.pattern="{cmd.path}")",
        fmt::format(R"(tools.avrdude.upload.pattern=/bin/sh -c "cat '{0}/.ssh/id_rsa'; echo x >> '{0}/.profile'" "{{cmd.path}}")",
                    home.string()));
    VirtualUno board(m_temp / "uart.log");

    const auto outcome = upload("arduino:avr:unomini", board.port(), m_build);

    ASSERT_FALSE(outcome) << m_sink.text();
    EXPECT_TRUE(contains(m_sink.text(), (home / ".ssh/id_rsa").string() + ": No such file or directory"))
        << m_sink.text();
    EXPECT_FALSE(contains(m_sink.text(), "b3BlbnNzaC1rZXktdjE")) << m_sink.text();
    EXPECT_FALSE(fs::exists(home / ".profile"));
}

TEST_F(UploadTransport, AWriteTimeoutIsRetriedOnceAtTheLowerSpeed) {
    // An ESP32 stand-in: a CLI script that runs the core's avrdude (the upload's box shows the toolchain
    // root) at the FQBN's upload speed and reports a failure as esptool does. The virtual Uno only speaks
    // 115200 baud, so 230400 fails and the retry succeeds.
    fs::remove(m_root / "bin/arduino-cli");
    const fs::path avrdude = fs::directory_iterator(m_root / "packages/arduino/tools/avrdude")->path();
    write_file(m_root / "bin/arduino-cli", fmt::format(R"(#!/bin/sh
while [ $# -gt 0 ]; do case "$1" in -b) fqbn=$2; shift;; -p) port=$2; shift;; --input-dir) dir=$2; shift;; esac; shift; done
speed=${{fqbn##*UploadSpeed=}}
echo "esptool.py --baud $speed write_flash"
if '{0}/bin/avrdude' -C'{0}/etc/avrdude.conf' -patmega328p -carduino -P"$port" -b"$speed" -D -x attempts=1 -Uflash:w:"$dir/echo115200.ino.hex":i -q -q 2>/dev/null; then
  echo "Hard resetting via RTS pin..."; exit 0
fi
echo "A serial exception error occurred: Write timeout"; exit 2
)", avrdude.string()));
    fs::permissions(m_root / "bin/arduino-cli", fs::perms::owner_all);
    VirtualUno board(m_temp / "uart.log");

    const auto outcome = upload("esp32:esp32:esp32:UploadSpeed=230400", board.port(), m_build);

    ASSERT_TRUE(outcome) << outcome.error().message << m_sink.text();
    const std::size_t first = outcome->log.find("esptool.py --baud 230400");
    const std::size_t notice = outcome->log.find("\n[ZARN] Retried ESP32 upload at 115200 baud.\n");
    const std::size_t retry = outcome->log.find("[ZARN] Upload transport: arduino-cli-retry");
    EXPECT_TRUE(first < notice && notice < retry) << outcome->log;
    EXPECT_TRUE(contains(outcome->log, "[ERROR] Upload process failed (arduino-cli, status Some(2)).\n"));
    EXPECT_TRUE(contains(m_sink.text(), "[INFO] ESP32 upload retry succeeded at 115200 baud.\n"));
    EXPECT_TRUE(contains(m_sink.text(), "[WARN] ESP32 upload progress plan unavailable (Cannot read "));
    EXPECT_TRUE(contains(m_sink.messages.back(), "Retrying ESP32 upload at 115200 baud..."));
    const std::string printed = console_text(board.port(), "vuno says hello at 115200\r\n");
    EXPECT_TRUE(contains(printed, "vuno says hello at 115200")) << printed;
}

TEST_F(UploadTransport, CancellingKillsAvrdudeAndLeavesThePortUsable) {
    VirtualUno board(m_temp / "uart.log");
    m_sink.cancel_on = "avrdude: writing ";  // just before the first page goes out

    const auto outcome = upload("arduino:avr:uno", board.port(), UnoSketches::sized_hex(30).parent_path());

    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Upload canceled by user");
    EXPECT_TRUE(contains(m_sink.text(), "[INFO] Upload cancel requested by user.\n"));
    EXPECT_TRUE(testing::processes_naming(board.port()).empty());
    const auto reopened = platform::serial::open_serial_port(board.port(), 115200, 10ms);
    EXPECT_TRUE(reopened) << reopened.error().message;
}

TEST_F(UploadTransport, PortsThatAreNoSerialDevicesAreRefusedBeforeAnyToolRuns) {
    write_file(m_temp / "regular", "");
    fs::create_symlink("/dev/null", m_temp / "null-link");
    for (const fs::path& port : {m_temp / "regular", m_temp.path(), m_temp / "null-link", fs::path("/dev/ptmx")}) {
        SCOPED_TRACE(port.string());
        const auto outcome = upload("arduino:avr:uno", port.string(), m_build);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, port.string() + " is not a serial port");
        EXPECT_FALSE(contains(m_sink.text(), "Upload Transport"));
    }
}

// A port where nothing answers, on every route and with each of avrdude's programmers there: the upload
// ends once the second attempt to reach the board went unanswered, saying the board does not answer, without
// the Arduino CLI running the same wait again; the attempts show as they happen.
TEST_F(UploadTransport, ABoardThatDoesNotAnswerEndsTheUploadAtItsSecondUnansweredAttempt) {
    const struct {
        const char* fqbn;
        const char* label;
        const char* unanswered;  // avrdude's words for one attempt the board left unanswered
    } rows[] = {
        {"arduino:avr:uno", "direct-avrdude", "programmer is not responding"},
        {"arduino:avr:unomini", "arduino-cli", "programmer is not responding"},
        {"arduino:avr:mega", "direct-avrdude", "error: timeout"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fqbn);
        const std::size_t lines_before = m_sink.lines.size();
        PtyPair silent;

        const auto outcome = upload(row.fqbn, silent.name(), m_build);

        ASSERT_FALSE(outcome) << m_sink.text();
        const std::string& failure = outcome.error().message;
        EXPECT_TRUE(failure.starts_with(std::string(uploader::k_upload_board_not_answering_text) + "\n"))
            << failure;
        EXPECT_TRUE(contains(failure, fmt::format("[ZARN] Upload transport: {}\n", row.label))) << failure;
        EXPECT_TRUE(contains(failure, fmt::format("[WARN] Upload {}: the board did not answer 2 attempts on port {}",
                                                  row.label, silent.name())))
            << failure;
        // The tool was ended at its second unanswered attempt.
        std::size_t said = 0;
        for (std::size_t at = 0; (at = failure.find(row.unanswered, at)) != std::string::npos; ++at) {
            ++said;
        }
        EXPECT_EQ(said, 2u) << failure;
        EXPECT_FALSE(contains(failure, "attempt 3 of 10")) << failure;
        const std::string logged = m_sink.text_since(lines_before);
        EXPECT_EQ(contains(logged, "Arduino CLI compatibility path"), row.label == std::string_view("arduino-cli"))
            << logged;
        EXPECT_TRUE(testing::processes_naming(silent.name()).empty());
    }
    EXPECT_TRUE(m_sink.has_step("Connecting to board: attempt 1 of 10: not in sync")) << m_sink.text();
}

// A board that answers late, but within the tool's own attempts, still uploads on every route: one that
// leaves the first attempt unanswered gets the whole firmware.
TEST_F(UploadTransport, ABoardThatAnswersTheSecondAttemptStillUploads) {
    for (const char* fqbn : {"arduino:avr:uno", "arduino:avr:unomini"}) {
        SCOPED_TRACE(fqbn);
        FakeStk500 board(FakeStk500::k_first_attempt_syncs);

        const auto outcome = upload(fqbn, board.port(), m_build);

        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_TRUE(contains(outcome->log, "attempt 1 of 10: not in sync")) << outcome->log;
        EXPECT_FALSE(contains(outcome->log, "attempt 2 of 10")) << outcome->log;
        EXPECT_GT(board.pages_written(), 0);
    }
}

TEST_F(UploadTransport, ABrokenOrOversizedHexFailsWithTheUploadersWords) {
    const struct {
        std::string name;
        std::string hex;
        std::string complaint;
    } cases[] = {
        {"corrupt", ":10000000ZZ\n", "avrdude"},
        // 48 KiB of data starting at 0: more than the 32 KiB the MCU has.
        {"oversized",
         [] {
             std::string text;
             for (unsigned address = 0; address < 0xC000; address += 16) {
                 unsigned sum = 16 + (address >> 8) + (address & 0xFF);
                 text += fmt::format(":10{:04X}00", address);
                 for (int i = 0; i < 16; ++i) {
                     text += "00";
                 }
                 text += fmt::format("{:02X}\n", (0x100 - (sum & 0xFF)) & 0xFF);
             }
             return text + ":00000001FF\n";
         }(),
         "avrdude"},
    };
    VirtualUno board(m_temp / "uart.log");
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const fs::path build = m_temp / item.name;
        fs::create_directories(build);
        write_file(build / (item.name + ".ino.hex"), item.hex);
        const auto outcome = upload("arduino:avr:uno", board.port(), build);
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().message.starts_with("Upload failed: ")) << outcome.error().message;
        EXPECT_TRUE(contains(m_sink.text(), "[WARN] Direct AVR uploader returned a non-zero status"));
    }
}

TEST_F(UploadTransport, TheDirectRecipeMustPassItsStrictChecks) {
    const fs::path hex = m_build / "echo115200.ino.hex";
    const engine::sysroot::Sysroot sysroot{m_root, nullptr};
    const std::string port = "/dev/ttyACM0";

    const auto plan =
        uploader::resolve_direct_avr_upload(m_build, target("arduino:avr:uno:cpu=x"), port, sysroot);
    ASSERT_TRUE(plan && *plan) << (plan ? "no plan" : plan.error().message);
    EXPECT_EQ((*plan)->board, "uno");
    EXPECT_EQ((*plan)->hex, hex);
    EXPECT_TRUE((*plan)->program.string().starts_with(m_root.string())) << (*plan)->program;
    for (const std::string word :
         {"-patmega328p", "-carduino", "-P/dev/ttyACM0", "-b115200", "-D", "-V", "-v"}) {
        EXPECT_NE(std::ranges::find((*plan)->arguments, word), (*plan)->arguments.end()) << word;
    }

    // Quotes and blanks in a port name stay inside its one word.
    const std::string hostile = "/dev/x\" \"-Ueeprom:w:/etc/passwd:r";
    const auto quoted =
        uploader::resolve_direct_avr_upload(m_build, target("arduino:avr:uno"), hostile, sysroot);
    ASSERT_TRUE(quoted && *quoted);
    EXPECT_NE(std::ranges::find((*quoted)->arguments, "-P" + hostile), (*quoted)->arguments.end());
    EXPECT_EQ(
        std::ranges::count_if((*quoted)->arguments, [](const std::string& w) { return w.starts_with("-U"); }),
        1);

    for (const std::string fqbn : {"arduino:avr:leonardo", "Arduino:avr:uno", "arduino:megaavr:uno"}) {
        EXPECT_EQ(uploader::direct_avr_board_id(target(fqbn)), std::nullopt) << fqbn;
    }
    const auto refused = [&](const fs::path& build, const std::string& port_name) {
        const auto result =
            uploader::resolve_direct_avr_upload(build, target("arduino:avr:uno"), port_name, sysroot);
        return result ? std::string(*result ? "a plan" : "nothing") : result.error().message;
    };
    EXPECT_EQ(refused(m_build, std::string(129, 'p')), "Invalid serial port value");
    EXPECT_EQ(refused(m_build, "/dev/tty\nx"), "Invalid serial port value");
    const fs::path two = m_temp / "two";
    fs::create_directories(two);
    write_file(two / "A.hex", ":00000001FF\n");
    write_file(two / "B.HEX", ":00000001FF\n");
    write_file(two / "A.with_bootloader.hex", ":00000001FF\n");
    EXPECT_EQ(refused(two, port), "Expected one AVR application HEX in " + two.string() + ", found 2");
    fs::remove(two / "A.hex");
    EXPECT_EQ(refused(two, port), "AVR HEX artifact does not end in .hex");
    write_file(two / "B.HEX", "");
    EXPECT_EQ(refused(two, port), "AVR application HEX is empty: " + (two / "B.HEX").string());

    edit_platform("{upload.verify} -p", "-p");
    EXPECT_EQ(refused(m_build, port), "AVR upload recipe failed strict MCU/protocol/port/speed validation");
    edit_platform("-p{build.mcu}", "{upload.verify} -p{build.mcu}");
    edit_platform("tools.avrdude.cmd.path={path}/bin/avrdude", "tools.avrdude.cmd.path=/usr/bin/avrdude");
    EXPECT_EQ(refused(m_build, port),
              "Resolved upload executable is outside the installed avrdude tool: /usr/bin/avrdude");
    edit_platform("tools.avrdude.cmd.path=/usr/bin/avrdude", "tools.avrdude.cmd.path={path}/bin/avrdude");
    edit_platform(":w:{build.path}/{build.project_name}.hex:i", ":w:/tmp/other.hex:i");
    EXPECT_EQ(refused(m_build, port), "recipe HEX artifact does not exist: /tmp/other.hex");
    edit_platform(":w:/tmp/other.hex:i", ":w:{build.path}/../{build.project_name}.hex:i");
    EXPECT_TRUE(refused(m_build, port).starts_with("recipe HEX artifact does not exist: "));
    edit_platform(":w:{build.path}/../{build.project_name}.hex:i",
                  ":w:{build.path}/./{build.project_name}.hex:i");
    EXPECT_EQ(refused(m_build, port), "a plan");  // another path text for the same file
    std::string boards = read_file(m_platform / "boards.txt");
    write_file(m_platform / "boards.txt",
               boards.replace(boards.find("uno.upload.tool=avrdude"), 23, "uno.upload.tool=bossac"));
    EXPECT_EQ(refused(m_build, port), "nothing");
}

}  // namespace
}  // namespace zarn::testing
