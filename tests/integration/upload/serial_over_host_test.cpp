// The serial monitor and device inspection commands behind a real loopback host, spoken to over a
// window's WebSocket as the page does, against the virtual Uno running a sketch.
#include <poll.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/test_context.hpp"
#include "app/shell/asset_table.hpp"
#include "app/compile/compile_command/compile_command.hpp"
#include "app/upload/device_health/inspect_device.hpp"
#include "app/upload/firmware_restore/firmware_restore.hpp"
#include "app/upload/upload_commands/upload_commands.hpp"
#include "app/upload/serial_monitor/serial_monitor_commands.hpp"
#include "base/json/writer.hpp"
#include "tests/support/loopback_page.hpp"
#include "tests/support/pty_pair.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/uno_sketches.hpp"
#include "tests/support/virtual_uno.hpp"

namespace zarn::app::upload {
namespace {

using zarn::testing::arguments;
using zarn::testing::NoFacilities;
using zarn::testing::Page;

// The monitor state, the serial lock and the added ports are fixture members because the command
// bodies work on these very objects. A port put into `named_ports` after the bodies are built is
// still accepted, and closing through a command empties `monitor`.
class SerialOverHost : public ::testing::Test, protected dispatch::TestCommandContext {
protected:
    // A skip in SetUp keeps the test body from running. It applies to the flood test too, although
    // that one talks to a bare pseudo-terminal and not to the virtual Uno.
    void SetUp() override {
        if (testing::vuno_program().empty()) {
            GTEST_SKIP() << "vuno not built";
        }
        // The inspection of `arduino:avr:uno` needs a root with a real AVR core in it. With a root
        // that fails to resolve, an inspection ends in an `environment` error, as the
        // InspectDevice tests show, and would not reach the `unsupported` outcome.
        context.paths.toolchain_root = []() -> Result<std::filesystem::path> {
            return testing::avr_fixture_root();
        };
    }

    // Both emitters capture `host` by reference, so they may run only while the host lives. The
    // tests call this after bind, which creates the host, and before serve, so no command from a
    // page runs with the context's earlier emitters.
    void wire_events(shell::LoopbackHost& host) {
        context.emit_event = [&host](std::string_view event, json::Value payload) {
            host.emit(event, std::move(payload));
        };
        // The `written` callback is moved on to the host without being called, so the host decides
        // when it runs, not this wiring.
        context.emit_paced_event = [&host](std::string_view event, json::Value payload,
                                           std::function<void()> written) {
            host.emit_paced(event, std::move(payload), std::move(written));
        };
    }

    engine::processes::MonitorState monitor;
    engine::processes::SerialOperationLock serial_operation;
    NamedSerialPorts named_ports;
};

// Runs one monitor session from adding the port to closing it. The number given to `page.call`
// comes back as `id`, which lets whole answers be compared as text. The numbers need to match
// their answer but not to rise.
TEST_F(SerialOverHost, TheMonitorShowsWhatTheRunningSketchPrintsAndEchoesUntilClosed) {
    // The sketch is built for 115200 baud, the figure its greeting prints, and the monitor below
    // is opened at the same rate.
    testing::VirtualUno board(temp / "uart.log", {.preload = testing::UnoSketches::echo_hex(115200)});
    const dispatch::CommandBodies serial = serial_command_bodies({monitor, serial_operation, named_ports});
    const dispatch::CommandBodies device = device_command_bodies(serial_operation, named_ports);
    // Merging lets one dispatcher answer the monitor's commands and `inspect_device`. Both sets
    // are built on the same `named_ports` and lock, so a port added through a serial command is
    // known to the inspection as well.
    const dispatch::CommandBodies bodies = dispatch::merge_command_bodies({&serial, &device});
    dispatch::Dispatcher dispatcher(context, bodies);
    NoFacilities facilities;
    auto host = shell::LoopbackHost::bind(shell::HostConfig{&shell::embedded_asset_table(), {}, {}});
    ASSERT_TRUE(host) << host.error().message;
    wire_events(**host);
    (*host)->serve(dispatcher, facilities);
    {
        // The inner scope destroys the page, and with it its connection, before the host is
        // stopped.
        Page page(**host);
        const json::Value port{board.port()};

        // Enumeration cannot find the board's pseudo-terminal: the user names its path, which then stays
        // listed while the board runs. A path that is no port is refused with its reason.
        const std::string entry = json::write(arguments({{"port_name", port}, {"description", "Unknown Serial"}}));
        // The entry is looked for as serialized text, so name, description and member order must
        // all match. Finding it absent here is what gives the later search, after the port is
        // added, its meaning.
        EXPECT_EQ(json::write(page.call(11, "list_serial_ports", {})).find(entry), std::string::npos);
        EXPECT_EQ(json::write(page.call(12, "add_serial_port", arguments({{"port", port}}))),
                  R"({"id":12,"ok":true,"result":null})");
        EXPECT_NE(json::write(page.call(13, "list_serial_ports", {})).find(entry), std::string::npos);
        const std::string missing = (temp / "no-board").string();
        EXPECT_EQ(json::write(page.call(14, "add_serial_port", arguments({{"port", json::Value(missing)}}))),
                  R"({"id":14,"ok":false,"error":"No serial port at )" + missing + R"("})");

        EXPECT_EQ(
            json::write(page.call(1, "open_serial_monitor", arguments({{"port", port}, {"baud", 115200}}))),
            R"({"id":1,"ok":true,"result":null})");
        // The greeting shows that bytes flow from the board and that the sketch is running before
        // anything is typed to it.
        page.wait_for_serial_text("vuno says hello at 115200\r\n");
        // What a page that starts (a reload) reads to show the monitor as the core has it.
        EXPECT_EQ(json::write(page.call(6, "serial_monitor_state", {})),
                  R"({"id":6,"ok":true,"result":)" +
                      json::write(arguments({{"port", port}, {"baud", 115200}})) + "}");

        // An AVR board is not examined, whatever the serial port is doing.
        const json::Value inspected = page.call(
            2, "inspect_device",
            arguments(
                {{"request", arguments({{"requestId", 9}, {"fqbn", "arduino:avr:uno"}, {"port", port}})}}));
        // This has to be an ASSERT, because the next line dereferences `result`, and a failed
        // answer carries `error` in its place.
        ASSERT_TRUE(inspected.as_object().find("ok")->as_bool()) << json::write(inspected);
        const json::Object& report = inspected.as_object().find("result")->as_object();
        EXPECT_EQ(report.find("outcome")->as_string(), "unsupported");
        // The 9 is the inspection's own request number and travels inside the report. It is
        // separate from the 2 that numbers the page's call.
        EXPECT_EQ(report.find("requestId")->as_u64(), 9u);
        // An unsupported board is a finding, not a failed command: `ok` is true and the report
        // holds this single check with state `unknown`.
        EXPECT_EQ(
            json::write(*report.find("checks")),
            R"([{"id":"target-support","state":"unknown","certainty":"hint","title":"当前编译目标暂不支持真机体检",)"
            R"("evidence":"首版仅支持解析为 esp32:esp32:* 的板卡目标"}])");
        EXPECT_EQ(report.find("target")->as_object().find("resolvedFqbn")->as_string(), "arduino:avr:uno");
        EXPECT_EQ(report.find("device")->as_object().find("portAfter")->as_string(), board.port());

        // The command takes bytes as numbers, so "ping\n" becomes [112,105,110,103,10]. The cast
        // to unsigned char keeps a byte above 127 from turning negative where char is signed.
        json::Array typed;
        for (const char c : std::string_view("ping\n")) {
            typed.emplace_back(unsigned{static_cast<unsigned char>(c)});
        }
        EXPECT_EQ(json::write(page.call(3, "send_serial_data", arguments({{"data", typed}}))),
                  R"({"id":3,"ok":true,"result":null})");
        // The expected text repeats the greeting because the page keeps what it received earlier.
        // The echo has to follow it directly, with nothing in between.
        page.wait_for_serial_text("vuno says hello at 115200\r\nping\n");

        EXPECT_EQ(json::write(page.call(4, "close_serial_monitor", {})),
                  R"({"id":4,"ok":true,"result":null})");
        // A closed monitor is reported as null, where the open one gave an object with port and
        // baud.
        EXPECT_EQ(json::write(page.call(7, "serial_monitor_state", {})),
                  R"({"id":7,"ok":true,"result":null})");
        // These are the bytes that were echoed a moment ago, so the refusal can come only from the
        // monitor being closed.
        EXPECT_EQ(json::write(page.call(5, "send_serial_data", arguments({{"data", typed}}))),
                  R"({"id":5,"ok":false,"error":"Monitor not open"})");
        EXPECT_FALSE(monitor.lock()->has_value());
    }
    (*host)->stop();
}

// Reads this process's resident size from the line starting with `VmRSS:`. `substr(6)` drops that
// label, and `stoull` skips the padding and stops at the unit, so a line with 2048 kB gives
// 2097152 bytes. The figure covers the whole test process, page and host included. A missing line
// fails the test and yields 0.
std::uint64_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    ADD_FAILURE() << "no VmRSS line";
    return 0;
}

// A board that prints number lines far faster than the page reads them (here: not at all for 40 MB):
// the core keeps a bounded backlog and drops whole lines with a count, where its send queue used to
// hold every byte as JSON text.
TEST_F(SerialOverHost, AFloodThatThePageDoesNotReadCostsCountedLinesNotTheCoresMemory) {
    // The bodies are built before the board is added to `named_ports` below. That works because
    // they look at the fixture's object and not at a snapshot of it.
    const dispatch::CommandBodies bodies = serial_command_bodies({monitor, serial_operation, named_ports});
    dispatch::Dispatcher dispatcher(context, bodies);
    NoFacilities facilities;
    auto host = shell::LoopbackHost::bind(shell::HostConfig{&shell::embedded_asset_table(), {}, {}});
    ASSERT_TRUE(host) << host.error().message;
    wire_events(**host);
    (*host)->serve(dispatcher, facilities);
    testing::PtyPair board;
    // A pseudo-terminal is refused as a port until it has been added, so this must come before the
    // monitor is opened.
    ASSERT_TRUE(named_ports.add(board.name(), {}));
    {
        Page page(**host);
        EXPECT_EQ(json::write(page.call(1, "open_serial_monitor",
                                        arguments({{"port", json::Value(board.name())}, {"baud", 115200}}))),
                  R"({"id":1,"ok":true,"result":null})");
        // The second and third numbers derive from the first, so a line can be rebuilt from its
        // leading number and a torn or spliced one shows. For n = 1000 the line is "1000,0,12\r".
        // The line feed is left out because the check below splits the text at it and keeps the
        // carriage return.
        const auto line_of = [](int n) { return fmt::format("{},{},{}\r", n, n * 7 % 1000, n % 13); };
        // Measured after the monitor is open, so that the memory of the host, the page and their
        // connection is not counted as growth.
        const std::uint64_t before = resident_bytes();
        constexpr int k_lines = 2'000'000;
        std::string chunk;
        for (int n = 0; n < k_lines; ++n) {
            chunk += line_of(n);
            chunk += '\n';
            if (chunk.size() > 64 * 1024 || n + 1 == k_lines) {
                board.write_all(chunk);
                chunk.clear();
            }
        }
        // The port's buffer holds only a few KiB: the monitor has read nearly everything by now.
        const std::uint64_t after = resident_bytes();
        // Both sizes are unsigned, so a process that shrank would wrap to a huge difference. The
        // comparison turns that case into 0.
        EXPECT_LT(after > before ? after - before : 0, 32u * 1024 * 1024) << before << " -> " << after;

        // The closing line gives the reading below a definite end. It is sent while the page still
        // has the whole backlog to catch up on.
        board.write_all("end\r\n");
        std::uint64_t flooded = 0;
        page.read_until([&] {
            // The predicate may run many times, so the counts are added up and the events then
            // cleared. Left in place, an event would be counted again on the next run.
            // `serial_text` is kept apart from the events and survives the clearing.
            for (const auto& [event, payload] : page.events) {
                if (event == "serial-flood") {
                    flooded += payload.as_object().find("floodedLines")->as_u64();
                }
            }
            page.events.clear();
            // The line feed before "end" makes sure that the marker stands as a line of its own
            // and is not glued to a cut number line.
            return page.serial_text().ends_with("\nend\r\n");
        });
        // Shows that lines were in fact dropped. With no loss, the sums below would hold without
        // testing the bounded backlog.
        EXPECT_GT(flooded, 0u);
        std::size_t lines = 0;
        int previous = -1;
        std::string_view text = page.serial_text();
        // Takes one line per pass, up to its line feed, and removes it from the view together with
        // the feed. The view only moves over the page's text and copies none of it but the current
        // line.
        for (std::size_t feed = text.find('\n'); feed != std::string_view::npos; feed = text.find('\n')) {
            const std::string line(text.substr(0, feed));
            text.remove_prefix(feed + 1);
            ++lines;
            // The marker has already been counted in `lines`, which is the reason for the extra 1
            // in the sum below. It has no number to parse.
            if (line == "end\r") {
                continue;
            }
            const int n = std::stoi(line);
            ASSERT_GT(n, previous) << line;
            ASSERT_EQ(line, line_of(n));
            previous = n;
        }
        EXPECT_EQ(previous, k_lines - 1);
        // Each line is either shown or counted as dropped. If 1500000 were dropped, the page would
        // have 500000 number lines and the marker, and 500001 + 1500000 gives the expected
        // 2000001.
        EXPECT_EQ(lines + flooded, static_cast<std::size_t>(k_lines) + 1);
        EXPECT_EQ(json::write(page.call(2, "close_serial_monitor", {})), R"({"id":2,"ok":true,"result":null})");
    }
    (*host)->stop();
}

// An ESP32 fixture core (boards and platform files only) whose esptool is a script that answers flash-id
// as an ESP32-S3 with 16 MB Flash and 8 MB PSRAM does. It proves the command's logic, not esptool.
class InspectDevice : public ::testing::Test, protected dispatch::TestCommandContext {
protected:
    void SetUp() override {
        const std::filesystem::path core = temp / "sysroot/packages/esp32/hardware/esp32/3.0.0";
        testing::write_tree_file(core / "platform.txt", "name=ESP32 Arduino\nversion=3.0.0\n");
        // The plain `build` values apply until a menu option overrides them.
        // `PSRAM=opi,FlashSize=16M` gives 16MB and `opi`, while `PSRAM=disabled` alone changes
        // neither value and leaves the flash size at 4MB. The tests below rely on both cases.
        testing::write_tree_file(core / "boards.txt",
                                 "menu.PSRAM=PSRAM\nmenu.FlashSize=Flash Size\n"
                                 "esp32s3.name=ESP32S3 Dev Module\nesp32s3.build.mcu=esp32s3\n"
                                 "esp32s3.build.flash_size=4MB\nesp32s3.build.partitions=default\n"
                                 "esp32s3.build.psram_type=qspi\nesp32s3.build.defines=\n"
                                 "esp32s3.menu.PSRAM.disabled=Disabled\n"
                                 "esp32s3.menu.PSRAM.opi=OPI PSRAM\n"
                                 "esp32s3.menu.PSRAM.opi.build.defines=-DBOARD_HAS_PSRAM\n"
                                 "esp32s3.menu.PSRAM.opi.build.psram_type=opi\n"
                                 "esp32s3.menu.FlashSize.4M=4MB\n"
                                 "esp32s3.menu.FlashSize.4M.build.flash_size=4MB\n"
                                 "esp32s3.menu.FlashSize.16M=16MB\n"
                                 "esp32s3.menu.FlashSize.16M.build.flash_size=16MB\n");
        const std::filesystem::path esptool = temp / "sysroot/packages/esp32/tools/esptool_py/4.7.0/esptool";
        // Called as `--port <port> flash-id`, the script has the port's path in `$2`, so the echo
        // writes its arguments to the port, where the test reads them from `board`. The chip's
        // answer goes to standard output and is the same for any arguments.
        testing::write_tree_file(
            esptool,
            "#!/bin/sh\necho \"$@\" > \"$2\"\n"
            "printf 'Chip is ESP32-S3 (QFN56) (revision v0.2)\\n"
            "Features: WiFi, BLE, Embedded PSRAM 8MB (AP_3v3)\\nMAC: 24:ec:4a:00:11:22\\n"
            "Detected flash size: 16MB\\n'\n");
        // The script is run as a program, so the file needs its execute permission.
        std::filesystem::permissions(esptool, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(temp / "tmp");
        // The board's port: esptool runs in the upload's box, which shows the port but no folder of the
        // test's to write to, and tells the board what it is asked; the probe takes only a serial port.
        ASSERT_TRUE(named_ports.add(board.name(), {}));
    }

    // The port is passed with a blank on each side, while the report is expected to name it
    // without them, so these calls also cover the trimming. The default request number is 5
    // because 0 is refused.
    DeviceHealthReport inspect(std::string_view fqbn, std::uint64_t request_id = 5) {
        return inspect_device(context, serial_operation, named_ports,
                              {request_id, std::string(fqbn), " " + board.name() + " "});
    }

    testing::PtyPair board;
    engine::processes::SerialOperationLock serial_operation;
    NamedSerialPorts named_ports;
};

// Joins the checks in report order, so one comparison covers which checks ran, their order and
// their states. The state is in its JSON form, quotes included, and each entry ends in a blank, as
// in `chip-match="pass" `.
std::string check_ids(const DeviceHealthReport& report) {
    std::string ids;
    for (const DeviceHealthCheck& check : report.checks) {
        ids += check.id + "=" + std::string(json::serialize(check.state)) + " ";
    }
    return ids;
}

TEST_F(InspectDevice, AnEsp32BoardIsProbedReadOnlyAndComparedWithItsConfiguration) {
    const DeviceHealthReport report = inspect("esp32:esp32:esp32s3:PSRAM=opi,FlashSize=16M");
    EXPECT_EQ(check_ids(report),
              R"(device-handshake="pass" chip-match="pass" flash-capacity="pass" psram="pass" )");
    EXPECT_EQ(report.outcome, DeviceHealthOutcome::complete);
    EXPECT_EQ(report.target.configured_flash_bytes, 16u * 1024 * 1024);
    EXPECT_EQ(report.target.psram_mode, "opi");
    EXPECT_EQ(report.device.port_before, board.name());
    // The exact text shows that the tool ran once and was asked for `flash-id` and nothing that
    // writes. It is read before the next inspection, which would add a line of its own.
    EXPECT_EQ(board.take_received(), "--port " + board.name() + " flash-id\n");

    // No FlashSize is chosen here, so the configured size is the board's own 4 MB against 16 MB
    // measured. Such differences make the outcome `partial`, and the checks still carry their
    // evidence. Indexes 2 and 3 are the flash and PSRAM checks in the order listed above.
    const DeviceHealthReport smaller = inspect("esp32:esp32:esp32s3:PSRAM=disabled");
    EXPECT_EQ(smaller.outcome, DeviceHealthOutcome::partial);
    EXPECT_EQ(smaller.checks[2].evidence, "配置 4 MB · 实测 16 MB");
    EXPECT_EQ(smaller.checks[3].evidence, "实测 8 MB · 配置 disabled");
}

TEST_F(InspectDevice, EarlyEndsAreReportsNamingTheStepThatStopped) {
    // The lock is held until the test ends. The later inspections still report their own errors
    // and not a busy port, which shows that those are found before the lock is tried.
    auto upload = engine::processes::try_acquire_serial_operation_lock(serial_operation);
    ASSERT_TRUE(upload);
    const DeviceHealthReport busy = inspect("esp32:esp32:esp32s3:PSRAM=opi");
    EXPECT_EQ(check_ids(busy),
              R"(device-probe-busy="error" chip-match="unknown" flash-capacity="unknown" psram="unknown" )");
    EXPECT_EQ(busy.checks[0].evidence, "另一项串口操作正在进行，请等待其结束后重试");
    // The target is resolved before the probe, so even a busy report says what the board was
    // configured as.
    EXPECT_EQ(busy.target.build_mcu, "esp32s3");
    EXPECT_EQ(board.take_received(), "");

    // The request number is wrong here as well, yet the unknown PSRAM option is what gets
    // reported. With a valid board the same 0 gives `invalid-request`, so the target is resolved
    // before the number is judged.
    EXPECT_EQ(check_ids(inspect("esp32:esp32:esp32s3:PSRAM=bogus", 0)), R"(target-resolution="error" )");
    const DeviceHealthReport zero = inspect("esp32:esp32:esp32s3", 0);
    EXPECT_EQ(check_ids(zero), R"(invalid-request="error" )");
    EXPECT_EQ(zero.checks[0].evidence, "requestId 必须为正整数");

    // This replaces the root for the rest of the test, so it has to come after the cases that need
    // the fixture core.
    context.paths.toolchain_root = []() -> Result<std::filesystem::path> { return fail("no root"); };
    const DeviceHealthReport environment = inspect(" esp32:esp32:esp32s3 ");
    EXPECT_EQ(check_ids(environment), R"(environment="error" )");
    // The board name was passed with blanks around it and is reported trimmed, even though no
    // toolchain root could be had.
    EXPECT_EQ(environment.target.resolved_fqbn, "esp32:esp32:esp32s3");
}

// What the pseudo-terminal's master side received, up to a mark the test writes on its slave side as the
// program in a terminal would: everything the routes wrote to it comes before the mark.
std::string received_before_mark(const testing::PtyPair& pty) {
    const std::string mark = "#mark#";
    EXPECT_EQ(::write(pty.slave, mark.data(), mark.size()), static_cast<ssize_t>(mark.size()));
    std::string seen;
    // The mark may arrive split over two reads, so the end of the collected text is tested and not
    // the end of a single read.
    while (!seen.ends_with(mark)) {
        pollfd ready{pty.master, POLLIN, 0};
        // Waits at most ten seconds for more bytes. A timeout gives 0 and an error a negative
        // value; both fail the test here, before a read that could block forever.
        if (::poll(&ready, 1, 10000) <= 0) {
            ADD_FAILURE() << "the mark never came: " << seen;
            return seen;
        }
        char buffer[256];
        const ssize_t got = ::read(pty.master, buffer, sizeof buffer);
        if (got <= 0) {
            ADD_FAILURE() << "the master side closed";
            return seen;
        }
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    // Cuts off the mark's six characters: "ping#mark#" becomes "ping", and a terminal that
    // received nothing gives an empty string.
    return seen.substr(0, seen.size() - mark.size());
}

// Every route that opens a port takes it by one rule: the system's ports and those the user added. A
// pseudo-terminal nobody added (the terminal the user types in) is refused on each route and never
// written; the one added for a simulator is taken; a file, /dev/null and terminals that are no serial
// driver are refused everywhere.
class PortRule : public InspectDevice {
protected:
    // The merge stands in the constructor's body because the four sets are member initializers and
    // are complete by then. `m_bodies` is declared after them and is filled here.
    PortRule() {
        m_bodies = dispatch::merge_command_bodies({&m_serial, &m_device, &m_restore, &m_upload});
    }

    // The route's refusal text, "<opened>" for a port it took.
    std::string route(std::string_view name, const std::string& port) {
        // Brings an outcome to one text, so that the same row of the table can be compared for
        // routes that answer in different ways.
        const auto refusal = [](const dispatch::CommandOutcome& outcome) {
            return outcome ? std::string("<opened>") : outcome.error().as_string();
        };
        if (name == "monitor") {
            const auto opened = call_body(m_bodies, "open_serial_monitor",
                                          json::write(arguments({{"port", port}, {"baud", 115200}})));
            if (!opened) {
                return refusal(opened);
            }
            // Sends the bytes of "ping", which the test later finds on the board's side. The
            // monitor is then closed, so that the next route finds the port and the serial lock
            // free.
            EXPECT_TRUE(call_body(m_bodies, "send_serial_data", R"({"data":[112,105,110,103]})"));
            EXPECT_TRUE(call_body(m_bodies, "close_serial_monitor", "{}"));
            return "<opened>";
        }
        if (name == "device check") {
            const auto report = call_body(
                m_bodies, "inspect_device",
                json::write(arguments(
                    {{"request", arguments({{"requestId", 3}, {"fqbn", "esp32:esp32:esp32s3"}, {"port", port}})}})));
            // This command puts a refused port into its report and not into an error, as a first
            // check named `invalid-request` with the reason as its evidence. Another first check
            // means that the port rule was passed.
            const json::Object& first = report->as_object().find("checks")->as_array()[0].as_object();
            return first.find("id")->as_string() == "invalid-request" ? first.find("evidence")->as_string()
                                                                       : "<opened>";
        }
        // Both requests are meant to fail even with an accepted port: the sketch has no full
        // toolchain to build with, and the project `Gone.zarn` is never created. The run number is
        // padded to twelve digits, so the first upload ends in 000000000001 and no two share an
        // id.
        const auto answer =
            name == "upload"
                ? call_body(m_bodies, "upload_sketch",
                            json::write(arguments({{"code", "void setup() {}\nvoid loop() {}\n"},
                                                   {"fqbn", "esp32:esp32:esp32s3"},
                                                   {"runId", fmt::format("6f1c1d2e-0000-4000-8000-{:012}", ++m_runs)},
                                                   {"port", port}})))
                : call_body(m_bodies, "restore_last_working_firmware",
                            json::write(arguments({{"projectPath", (temp / "Gone.zarn").string()}, {"port", port}})));
        // Past the port rule the request fails for want of a toolchain or a stored version.
        const std::string text = refusal(answer);
        // Tells a refused port from a later failure by its wording. Another error counts as
        // `<opened>`, so a new or reworded port refusal must be added here, or the route would
        // seem to have taken the port.
        const bool port_refused = text.ends_with("is not a serial port") || text.starts_with("No serial port at") ||
                                  text.ends_with(" is a pseudo-terminal not yet added in the port menu");
        return port_refused ? text : "<opened>";
    }

    // Never added to `named_ports`, unlike `board`, which the base fixture's SetUp adds. That is
    // the difference between their two rows in the table.
    testing::PtyPair terminal;
    engine::processes::MonitorState monitor;
    projects::ProjectSourceLock project_sources;

private:
    // Members are initialized in the order they are declared. The services must therefore stay
    // above `m_upload`, which is given them, just as `monitor` and `project_sources` stand above
    // the sets that use them.
    compile::CompileServices m_compile_services{
        [this]() -> Result<engine::sysroot::Sysroot> { return engine::sysroot::Sysroot{temp / "sysroot", nullptr}; }};
    dispatch::CommandBodies m_serial = serial_command_bodies({monitor, serial_operation, named_ports});
    dispatch::CommandBodies m_device = device_command_bodies(serial_operation, named_ports);
    dispatch::CommandBodies m_restore = firmware_restore_command_bodies(serial_operation, named_ports);
    dispatch::CommandBodies m_upload = upload_command_bodies(
        {serial_operation, named_ports, project_sources, m_compile_services, std::nullopt});
    dispatch::CommandBodies m_bodies;
    int m_runs = 0;
};

TEST_F(PortRule, EveryRouteTakesOnlyListedAndAddedPortsAndWritesNothingToATerminal) {
    testing::write_file(temp / "plain", "");
    const std::string plain = (temp / "plain").string();
    const struct {
        std::string port;
        std::string answer;
    } rows[] = {
        {board.name(), "<opened>"},
        {terminal.name(), terminal.name() + " is a pseudo-terminal not yet added in the port menu"},
        {plain, plain + " is not a serial port"},
        {"/dev/null", "/dev/null is not a serial port"},
        {"/dev/ptmx", "/dev/ptmx is not a serial port"},
        {"/dev/tty", "/dev/tty is not a serial port"},
    };
    for (const auto& row : rows) {
        // The order of the routes shows in the final check on the board: the monitor's "ping"
        // comes before the line of the device check.
        for (const std::string_view name : {"monitor", "device check", "upload", "restore"}) {
            SCOPED_TRACE(row.port + " by " + std::string(name));
            EXPECT_EQ(route(name, row.port), row.answer);
            // The lock must be free again after a refusal as well as after an accepted port. The
            // one taken here is released at the end of the statement, so it does not block the
            // next route.
            EXPECT_TRUE(engine::processes::try_acquire_serial_operation_lock(serial_operation));
        }
    }
    EXPECT_EQ(received_before_mark(terminal), "");
    // The added one heard the monitor's ping and the device check's esptool; the upload and the restore
    // stopped before a tool ran.
    EXPECT_EQ(received_before_mark(board), "ping--port " + board.name() + " flash-id\n");
    EXPECT_EQ(testing::read_file(plain), "");
}

}  // namespace
}  // namespace zarn::app::upload
