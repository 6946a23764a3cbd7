// The virtual Uno against real avrdude and our serial monitor: an upload of a sketch our arduino-cli
// compiled, then what the sketch prints, echoes and does when its board goes away.

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/uploader/serial_monitor.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/uno_sketches.hpp"
#include "tests/support/virtual_uno.hpp"

namespace zarn::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using engine::uploader::SerialMonitor;

// Everything a monitor received, and its disconnect reports.
struct Console {
    std::mutex mutex;
    std::string text;
    std::vector<std::string> disconnects;

    std::string seen() {
        std::lock_guard lock(mutex);
        return text;
    }
    std::unique_ptr<SerialMonitor> open(const std::string& port, std::uint32_t baud) {
        auto monitor = engine::uploader::start_serial_monitor(
            port, baud,
            [this](std::vector<std::uint8_t> chunk) {
                std::lock_guard lock(mutex);
                text.append(chunk.begin(), chunk.end());
            },
            [this](std::string reason) {
                std::lock_guard lock(mutex);
                disconnects.push_back(std::move(reason));
            });
        EXPECT_TRUE(monitor) << (monitor ? "" : monitor.error().message);
        return monitor ? std::move(*monitor) : nullptr;
    }
};

class VunoMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        if (vuno_program().empty()) {
            GTEST_SKIP() << "vuno not built";
        }
        ZARN_REQUIRE_TOOL("avrdude");
    }

    TempDir m_temp;
};

TEST_F(VunoMonitor, AvrdudeUploadsACompiledSketchThatThenPrintsOnThePort) {
    const fs::path hex = UnoSketches::echo_hex(115200);
    VirtualUno board(m_temp / "uart.log");

    const FinishedRun upload = run_to_end("avrdude",
                                          {"-patmega328p", "-carduino", "-P" + board.port(), "-b115200", "-D",
                                           "-Uflash:w:" + hex.string() + ":i"},
                                          {});

    // avrdude complains about modem lines a pseudo-terminal lacks: only its status counts.
    ASSERT_EQ(upload.exit_code, 0) << upload.standard_error;
    EXPECT_NE(upload.standard_error.find("bytes of flash verified"), std::string::npos);
    Console console;
    auto monitor = console.open(board.port(), 115200);
    ASSERT_TRUE(monitor);
    const std::string greeting = "vuno says hello at 115200\r\n";
    EXPECT_EQ(wait_for_text(greeting, 10s, [&] { return console.seen(); }), greeting);
    EXPECT_NE(board.uart_log().find("vuno says hello at 115200\r\n"), std::string::npos);
}

TEST_F(VunoMonitor, ReadsAndWritesAtTheSketchesSpeed) {
    for (const std::uint32_t baud : {9600u, 115200u}) {
        SCOPED_TRACE(baud);
        VirtualUno board(m_temp / fmt::format("uart{}.log", baud), {.preload = UnoSketches::echo_hex(baud)});
        Console console;
        auto monitor = console.open(board.port(), baud);
        ASSERT_TRUE(monitor);
        const std::string greeting = fmt::format("vuno says hello at {}\r\n", baud);
        ASSERT_NE(wait_for_text(greeting, 10s, [&] { return console.seen(); }).find(greeting),
                  std::string::npos);

        const std::string line = "a line typed by the user 0123456789\n";
        ASSERT_TRUE(engine::uploader::write_serial_monitor(
            *monitor, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}));

        EXPECT_EQ(wait_for_text(greeting + line, 10s, [&] { return console.seen(); }), greeting + line);
        EXPECT_TRUE(engine::uploader::finish_serial_monitor(std::move(monitor)));
        EXPECT_TRUE(console.disconnects.empty());
    }
}

TEST_F(VunoMonitor, TheBoardGoingAwayIsReportedOnceAndTheMonitorStillClosesCleanly) {
    VirtualUno board(m_temp / "uart.log", {.preload = UnoSketches::echo_hex(115200)});
    Console console;
    auto monitor = console.open(board.port(), 115200);
    ASSERT_TRUE(monitor);
    wait_for_text("hello", 10s, [&] { return console.seen(); });

    board.stop();

    EXPECT_TRUE(testing::eventually([&] { return !engine::uploader::serial_monitor_is_running(*monitor); }));
    EXPECT_TRUE(engine::uploader::close_serial_monitor_handle(*monitor));
    std::lock_guard lock(console.mutex);
    EXPECT_EQ(console.disconnects, std::vector<std::string>{"device disconnected"});
}

TEST_F(VunoMonitor, ASecondOpenOfTheSamePortIsRefused) {
    VirtualUno board(m_temp / "uart.log");
    Console first;
    auto monitor = first.open(board.port(), 115200);
    ASSERT_TRUE(monitor);

    const auto second = engine::uploader::start_serial_monitor(
        board.port(), 115200, [](std::vector<std::uint8_t>) {}, [](std::string) {});

    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "Failed to open serial port " + board.port());
    EXPECT_EQ(second.error().causes, std::vector<std::string>{"port is busy"});
    ASSERT_TRUE(engine::uploader::finish_serial_monitor(std::move(monitor)));
    EXPECT_TRUE(first.open(board.port(), 115200));
}

}  // namespace
}  // namespace zarn::testing
