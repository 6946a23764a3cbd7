// The transport's ESP32 and Arduino CLI paths with fixture tools: a script standing in for the Arduino CLI
// and one for esptool (no ESP32 exists here). They prove the transport's logic, not the real tools.

#include "engine/uploader/upload_transport.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <termios.h>

#include <gtest/gtest.h>

#include "engine/build_services/bounded_build_log.hpp"
#include "engine/uploader/recording_sink_for_tests.hpp"
#include "tests/support/pty_pair.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::uploader {
namespace {

// The board a test names, decoded as the command edge does.
fqbn::BoardTarget target(std::string_view text) {
    return fqbn::BoardTarget::decode(text).value();
}

namespace fs = std::filesystem;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The ports a user added: this pseudo-terminal alone, for a simulator.
std::vector<platform::serial::SerialPort> added(const std::string& port) {
    return {{port, std::nullopt}};
}

class TransportScripts : public ::testing::Test {
protected:
    void SetUp() override {
        write_program(m_root / "bin/arduino-cli",
                      k_say_call + "\necho 'Writing at 0x00010000... (50 %)'\necho 'Hard resetting via RTS pin...'\n"
                                   "exit ${CLI_STATUS:-0}");
        write_program(m_root / "packages/esp32/tools/esptool_py/4.7.0/esptool",
                      "echo 'Chip is ESP32-S3 (revision v0.2)'\necho \"Detected flash size: $(cat '" +
                          m_detected.string() + "')\"");
        testing::write_file(m_detected, "4MB");
        fs::create_directories(m_build);
        testing::write_file(m_build / "app.bin", std::string(1000, 'a'));
    }

    static void write_program(const fs::path& path, const std::string& body) {
        fs::create_directories(path.parent_path());
        testing::write_file(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
    }

    // Checked as the upload command checks it, then written; the board is a pseudo-terminal.
    Result<UploadTransportOutcome> upload(const std::string& fqbn, PhysicalFlashProbe probe,
                                          std::optional<std::string_view> port = std::nullopt) {
        const UploadPort checked = ZARN_TRY(check_upload_port(port.value_or(m_board.name()), added(m_board.name())));
        return run_upload_transport(m_sink, m_sink, sysroot::Sysroot{m_root, nullptr}, m_build, target(fqbn),
                                    checked, m_sink.token.subscribe(), probe,
                                    {.ports = [this] { return added(m_board.name()); }});
    }
    // The CLI's runs since the log was last cleared, each one's arguments a line. The CLI runs in the
    // upload's box, which has no folder of the test's to write to: it says its arguments in the log.
    std::string cli_calls() const {
        std::string calls;
        for (const std::string& line : m_sink.lines) {
            if (line.starts_with(k_call_prefix)) {
                calls += line.substr(k_call_prefix.size());
            }
        }
        return calls;
    }
    static constexpr std::string_view k_call_prefix = "cli call: ";
    // On the standard error, where the scripts' own failure lines go, so that the log keeps them whole and
    // in order: two streams are read side by side and may interleave line by line.
    inline static const std::string k_say_call = "echo \"" + std::string(k_call_prefix) + "$@\" >&2";

    testing::TempDir m_temp;
    testing::PtyPair m_board;
    fs::path m_root = m_temp / "root";
    fs::path m_build = m_temp / "build";
    // The Flash size the fake esptool reports, beside it: its box shows the toolchain root.
    fs::path m_detected = m_root / "packages/esp32/tools/esptool_py/4.7.0/detected";
    RecordingSink m_sink;
};

TEST_F(TransportScripts, ProbesThePhysicalFlashAndPlansTheProgressOfAnEsp32Upload) {
    testing::write_file(m_build / "flash_args", "--flash_size 4MB\n0x10000 app.bin\n");

    const auto outcome = upload("ESP32:ESP32:esp32s3", PhysicalFlashProbe::allow);

    ASSERT_TRUE(outcome) << outcome.error().message << m_sink.text();
    EXPECT_TRUE(m_sink.text().starts_with("[Timing] Direct AVR upload check: ")) << m_sink.text();
    ASSERT_TRUE(outcome->physical_flash);
    EXPECT_EQ(outcome->physical_flash->flash_bytes, 4u * 1024 * 1024);
    // The kept probe lines open the outcome's log, the CLI run's log follows.
    EXPECT_TRUE(
        outcome->log.starts_with("Detected flash size: 4MB\n[INFO] Physical Flash check: configured/resolved "
                                 "4MB (4MB) matches detected 4MB.\n"
                                 "[Timing] ESP32 physical Flash probe: "))
        << outcome->log;
    EXPECT_TRUE(contains(outcome->log, "[ZARN] Upload transport: arduino-cli\n"));
    EXPECT_TRUE(contains(m_sink.text(),
                         "[INFO] ESP32 upload progress plan: 1 segment(s), 1000 byte(s), 1/1 sizes "
                         "resolved.\n[INFO] ESP32 upload segment: 应用 @ 0x10000, 1000 bytes, app.bin\n"));
    EXPECT_TRUE(m_sink.has_step("Uploading · 应用（0x10000）· 总体 52.0%"));
    EXPECT_EQ(m_sink.messages,
              (std::vector<std::string>{"Starting Upload...", "Checking physical Flash..."}));
    EXPECT_EQ(cli_calls(), fmt::format("--config-file {} upload -b ESP32:ESP32:esp32s3 -p {} "
                                       "--discovery-timeout 5s --input-dir {} --verbose\n",
                                       (m_root / "arduino-cli.yaml").string(), m_board.name(), m_build.string()));
}

TEST_F(TransportScripts, ComparesTheConfiguredFlashWithTheChip) {
    const struct {
        std::string flash_args;
        std::string detected;
        std::string line;
    } cases[] = {
        {"--flash_size 4MB 0x10000 app.bin", "8MB",
         "[WARN] Physical Flash check: configured/resolved 4MB (4MB), detected 8MB; only part of the "
         "physical Flash "
         "is addressable."},
        {"0x10000 app.bin", "8MB",
         "[WARN] ESP32 physical Flash probe succeeded, but build/flash_args has no resolved --flash-size; "
         "upload will "
         "continue without a configuration-size comparison."},
        {"--flash_size 4MB 0x10000 app.bin", "unknown",
         "[WARN] ESP32 physical Flash probe completed but did not report an independent Flash capacity; "
         "upload will "
         "continue and hardware Flash remains unreported."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.line);
        testing::write_file(m_build / "flash_args", item.flash_args);
        testing::write_file(m_detected, item.detected);
        const auto outcome = upload("esp32:esp32:esp32", PhysicalFlashProbe::allow);
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_TRUE(contains(outcome->log, item.line + "\n")) << outcome->log;
        EXPECT_TRUE(outcome->physical_flash);
    }

    testing::write_file(m_build / "flash_args", "--flash_size 16MB 0x10000 app.bin");
    testing::write_file(m_detected, "4MB");
    m_sink.lines.clear();
    const auto blocked = upload("esp32:esp32:esp32", PhysicalFlashProbe::allow);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message,
              "Physical Flash mismatch: configured/resolved 16MB (16MB) exceeds detected 4MB; "
              "upload blocked before writing Flash");
    EXPECT_EQ(cli_calls(), "");
}

TEST_F(TransportScripts, WithoutTheProbeAnEsp32UploadStillPlansAndOtherBoardsDoNot) {
    const auto unprobed = upload("esp32:esp32:esp32", PhysicalFlashProbe::skip);
    ASSERT_TRUE(unprobed);
    EXPECT_FALSE(unprobed->physical_flash);
    EXPECT_FALSE(contains(m_sink.text(), "physical Flash probe"));
    EXPECT_TRUE(contains(m_sink.text(), "[WARN] ESP32 upload progress plan unavailable (Cannot read "));
    // The empty plan still maps esptool's percentages.
    EXPECT_TRUE(m_sink.has_step("Uploading · 地址（0x10000）· 总体 52.0%"));

    m_sink.lines.clear();
    m_sink.steps.clear();
    const auto other = upload("arduino:samd:mkr1000", PhysicalFlashProbe::allow);
    ASSERT_TRUE(other);
    EXPECT_FALSE(contains(m_sink.text(), "ESP32"));
    EXPECT_TRUE(m_sink.has_step("Uploading (50.0%)..."));
}

TEST_F(TransportScripts, ACliFailureWithoutAWriteTimeoutIsNotRetried) {
    setenv("CLI_STATUS", "1", 1);
    const auto outcome = upload("esp32:esp32:esp32", PhysicalFlashProbe::skip);
    unsetenv("CLI_STATUS");

    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().message.starts_with("Upload failed: [ZARN] Upload transport: arduino-cli\n"));
    EXPECT_TRUE(
        outcome.error().message.ends_with("[ERROR] Upload process failed (arduino-cli, status Some(1)).\n"));
    EXPECT_EQ(std::ranges::count(cli_calls(), '\n'), 1);
}

TEST_F(TransportScripts, ACancelBeforeTheTransportStartsNothing) {
    m_sink.token.cancel();
    const auto outcome = upload("esp32:esp32:esp32", PhysicalFlashProbe::allow);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Upload canceled by user before transport");
    EXPECT_EQ(cli_calls(), "");
}

// A port such as "-P" would reach the tools as an option of theirs.
TEST_F(TransportScripts, APortThatReadsAsAnOptionStartsNothing) {
    for (const std::string_view port : {"-P", "--config-file=/tmp/x", "-"}) {
        SCOPED_TRACE(port);
        const auto outcome = upload("esp32:esp32:esp32", PhysicalFlashProbe::allow, port);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, "Upload port must not begin with \"-\": " + std::string(port));
    }
    EXPECT_EQ(cli_calls(), "");
}

// The monitor's port rules hold for uploads: what is no serial port is refused before anything runs,
// whatever device or file it names.
TEST_F(TransportScripts, WhatIsNoSerialPortStartsNothing) {
    testing::write_file(m_temp / "plain", "");
    fs::create_symlink("/dev/null", m_temp / "null-link");
    const std::string plain = (m_temp / "plain").string();
    const std::string link = (m_temp / "null-link").string();
    const std::string gone = (m_temp / "ttyUSB9").string();
    // A terminal nobody added, such as the one the user types in.
    testing::PtyPair terminal;
    const struct {
        std::string port;
        std::string text;
    } rows[] = {
        {"/dev/ptmx", "/dev/ptmx is not a serial port"},
        {"/dev/null", "/dev/null is not a serial port"},
        {"/dev/tty", "/dev/tty is not a serial port"},
        {link, link + " is not a serial port"},
        {plain, plain + " is not a serial port"},
        {m_temp.path().string(), m_temp.path().string() + " is not a serial port"},
        {gone, "No serial port at " + gone},
        {"ttyUSB0", "ttyUSB0 is not a serial port"},
        {terminal.name(), terminal.name() + " is a pseudo-terminal not yet added in the port menu"},
        {"", std::string(k_upload_no_port_text)},
        {" \t ", std::string(k_upload_no_port_text)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.port);
        const auto outcome = upload("esp32:esp32:esp32", PhysicalFlashProbe::skip, row.port);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, row.text);
    }
    EXPECT_EQ(cli_calls(), "");
}

// A board pulled after the upload started but before any tool ran (while the sketch still compiled) is
// the disconnect, on every route, and no tool starts on the port that is gone.
TEST_F(TransportScripts, ABoardPulledBeforeAnyToolRanIsDisconnected) {
    for (const std::string fqbn : {"esp32:esp32:esp32", "arduino:avr:leonardo"}) {
        SCOPED_TRACE(fqbn);
        testing::PtyPair board;
        const UploadPort checked = check_upload_port(board.name(), added(board.name())).value();
        board.close_master();
        const auto outcome =
            run_upload_transport(m_sink, m_sink, sysroot::Sysroot{m_root, nullptr}, m_build, target(fqbn),
                                 checked, m_sink.token.subscribe(), PhysicalFlashProbe::skip,
                                 {.ports = [] { return std::vector<platform::serial::SerialPort>{}; }});
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, k_upload_board_disconnected_text);
        EXPECT_EQ(cli_calls(), "");
    }
}

// A board with native USB: its sketch's port, once opened at 1200 baud and closed, goes away, and its
// bootloader (when it comes back) appears as another port. The port list is what moves it: the wait for
// the bootloader reads that list, and the board reacts when the list is next read.
class SimulatedUsbBoard {
public:
    explicit SimulatedUsbBoard(bool comes_back) : m_comes_back(comes_back) {}

    std::vector<platform::serial::SerialPort> ports() {
        if (!m_restarted && touched()) {
            m_restarted = true;
            m_sketch.close_master();
            if (m_comes_back) {
                m_bootloader.emplace();
            }
        }
        if (!m_restarted) {
            return added(m_sketch.name());
        }
        return m_bootloader ? added(m_bootloader->name()) : std::vector<platform::serial::SerialPort>{};
    }
    std::string sketch_port() const { return m_sketch.name(); }
    const testing::PtyPair* bootloader() const { return m_bootloader ? &*m_bootloader : nullptr; }

private:
    // A pseudo-terminal's speed is set through either end; it stays while the test holds the other.
    bool touched() const {
        termios mode{};
        return tcgetattr(m_sketch.master, &mode) == 0 && cfgetospeed(&mode) == B1200;
    }

    bool m_comes_back;
    bool m_restarted = false;
    testing::PtyPair m_sketch;
    std::optional<testing::PtyPair> m_bootloader;
};

// A board that restarts into its bootloader after the touch is followed before the upload's box is made:
// the box then holds the bootloader's port, and the CLI is told not to touch or wait again. A board that
// never comes back ends as a disconnect; a board that asks for no touch is written on its own port.
TEST_F(TransportScripts, ABoardThatMovesAfterTheTouchIsFollowedBeforeTheBoxIsMade) {
    using namespace std::chrono_literals;
    const fs::path platform = m_root / "packages/acme/hardware/samd/1.0.0";
    fs::create_directories(platform);
    testing::write_file(platform / "platform.txt", "name=Acme SAMD\n");
    testing::write_file(platform / "boards.txt",
                        "native.name=Native USB\n"
                        "native.upload.use_1200bps_touch=true\n"
                        "native.upload.wait_for_upload_port=true\n"
                        "plain.name=USB bridge\n");
    // The CLI writes to the port it was given, as an uploader does.
    write_program(m_root / "bin/arduino-cli",
                  k_say_call +
                      "\nwhile [ $# -gt 0 ]; do [ \"$1\" = -p ] && port=$2; shift; done\n"
                      "printf 'uploader was here' > \"$port\"");
    const std::string followed =
        " --upload-property upload.use_1200bps_touch=false --upload-property "
        "upload.wait_for_upload_port=false";
    const struct {
        std::string board;
        bool comes_back;
        bool moves;
    } rows[] = {
        {"acme:samd:native", true, true},
        {"acme:samd:native", false, true},
        {"acme:samd:plain", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.board + (row.comes_back ? " comes back" : " never comes back"));
        m_sink.lines.clear();
        SimulatedUsbBoard board(row.comes_back);
        const std::string sketch_port = board.sketch_port();
        const UploadPort checked = check_upload_port(sketch_port, board.ports()).value();
        const auto outcome = run_upload_transport(m_sink, m_sink, sysroot::Sysroot{m_root, nullptr}, m_build,
                                                  target(row.board), checked, m_sink.token.subscribe(),
                                                  PhysicalFlashProbe::skip,
                                                  {.ports = [&] { return board.ports(); }, .wait = 1s});
        const std::string head = fmt::format("--config-file {} upload -b {} -p ",
                                             (m_root / "arduino-cli.yaml").string(), row.board);
        const std::string tail =
            fmt::format(" --discovery-timeout 5s --input-dir {} --verbose", m_build.string());
        if (!row.moves) {
            ASSERT_TRUE(outcome) << outcome.error().message << m_sink.text();
            EXPECT_EQ(cli_calls(), head + sketch_port + tail + "\n");
            EXPECT_FALSE(contains(m_sink.text(), "1200-bps touch")) << m_sink.text();
        } else if (row.comes_back) {
            ASSERT_TRUE(outcome) << outcome.error().message << m_sink.text();
            ASSERT_NE(board.bootloader(), nullptr);
            const std::string bootloader_port = board.bootloader()->name();
            EXPECT_EQ(board.bootloader()->take_received(), "uploader was here");
            EXPECT_EQ(cli_calls(), head + bootloader_port + tail + followed + "\n");
            EXPECT_TRUE(contains(m_sink.text(), "Performing 1200-bps touch reset on serial port " +
                                                    sketch_port +
                                                    "\nWaiting for upload port...\nUpload port found on " +
                                                    bootloader_port + "\n"))
                << m_sink.text();
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().message, k_upload_board_disconnected_text);
            EXPECT_TRUE(
                contains(m_sink.text(), "No upload port found, using " + sketch_port + " as fallback\n"))
                << m_sink.text();
            EXPECT_EQ(cli_calls(), "");
        }
    }
}

// A board that stops answering ends the Arduino CLI's run the same way as the direct one's, and what
// cannot be mended is not tried again at a lower speed.
TEST_F(TransportScripts, TheArduinoCliRouteIsWatchedLikeTheDirectOne) {
    write_program(m_root / "bin/arduino-cli", k_say_call + "\nprintf 'Writing | ###'; sleep 60");
    const auto stalled = upload("esp32:esp32:esp32", PhysicalFlashProbe::skip);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().message, k_upload_board_stopped_answering_text);
    EXPECT_EQ(std::ranges::count(cli_calls(), '\n'), 1);

    // Each AVR programmer's words for a board that does not answer, STK500 (Uno, Nano, Pro), STK500v2
    // (Mega) and AVR109 (Leonardo), avrdude's words for another chip, old and new, and for a blank
    // signature; none is tried again.
    const std::string not_answering(k_upload_board_not_answering_text);
    const std::string other_chip(k_upload_other_chip_text);
    const std::string wiring_fault(k_upload_wiring_fault_text);
    const std::pair<std::string, std::string> rows[] = {
        {"avrdude: stk500_getsync() attempt 10 of 10: not in sync: resp=0x00", not_answering},
        {"avrdude: stk500_recv(): programmer is not responding", not_answering},
        {"avrdude: stk500v2_getsync(): timeout communicating with programmer", not_answering},
        {"avrdude error: butterfly_recv(): programmer is not responding", not_answering},
        {"avrdude: Expected signature for ATmega328P is 1E 95 0F", other_chip},
        {"avrdude error: expected signature for ATmega2560 is 1E 98 01", other_chip},
        // A blank signature is no chip's: the wiring lost its bytes. One blank read retried into a real
        // signature is the chip it names.
        {"avrdude: device signature = 0x000000\navrdude error: Yikes!  Invalid device signature.\n"
         "avrdude error: expected signature for ATmega328P is 1E 95 0F",
         wiring_fault},
        {"avrdude: Device signature = 0xffffff\navrdude error: expected signature for ATmega328P is 1E 95 0F",
         wiring_fault},
        {"avrdude: device signature = 0x000000 (retrying)\navrdude: device signature = 0x1e950e\n"
         "avrdude error: expected signature for ATmega328P is 1E 95 0F",
         other_chip},
    };
    for (const auto& [line, headline] : rows) {
        SCOPED_TRACE(line);
        m_sink.lines.clear();
        write_program(m_root / "bin/arduino-cli", k_say_call + "\necho '" + line + "' >&2; exit 1");
        const auto dead = upload("arduino:avr:pro", PhysicalFlashProbe::skip);
        ASSERT_FALSE(dead);
        EXPECT_TRUE(dead.error().message.starts_with(headline + "\n")) << dead.error().message;
        EXPECT_NE(dead.error().message.find(line), std::string::npos);
        EXPECT_EQ(std::ranges::count(cli_calls(), '\n'), 1);
    }
}

// While the sketch compiles, a board pulled cancels the build; a board that stays leaves it alone.
TEST(CompilePortWatch, CancelsTheBuildOnlyWhenThePortGoes) {
    using namespace std::chrono_literals;
    for (const bool pulled : {false, true}) {
        SCOPED_TRACE(pulled ? "pulled" : "kept");
        testing::PtyPair board;
        const auto build = build_services::new_build_cancel_handle();
        CompilePortWatch watch(check_upload_port(board.name(), added(board.name())).value(), build);
        if (pulled) {
            board.close_master();
            EXPECT_TRUE(testing::eventually([&] { return build_services::is_build_cancel_requested(*build); }, 10s));
        } else {
            std::this_thread::sleep_for(3 * k_upload_port_check_period);
        }
        EXPECT_EQ(watch.finish(), pulled);
        EXPECT_EQ(build_services::is_build_cancel_requested(*build), pulled);
    }
}

TEST(JoinUploadLogs, KeepsACutVisibleAndPassesOtherTextsThrough) {
    const std::string marker(build_services::LOG_TRUNCATION_MARKER);
    EXPECT_EQ(join_upload_logs(std::vector<std::string>{"a\n", "b\n"}), "a\nb\n");
    const std::string joined =
        join_upload_logs(std::vector<std::string>{"head" + marker + "tail\n", "more\n"});
    EXPECT_EQ(joined, "head" + marker + "tail\nmore\n");
}

}  // namespace
}  // namespace zarn::engine::uploader
