#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/upload/serial_monitor/serial_monitor_commands.hpp"
#include "tests/support/pty_pair.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::upload {
namespace {

using namespace std::chrono_literals;
using engine::processes::MonitorState;
using engine::processes::SerialOperationLock;
using engine::processes::try_acquire_serial_operation_lock;
using testing::eventually;
using testing::PtyPair;

std::string error_of(const auto& result) {
    return result ? std::string("<success>") : result.error().message;
}

std::string read_master(const PtyPair& pty, std::size_t count) {
    std::string seen;
    eventually(
        [&] {
            char buffer[256];
            pollfd ready{pty.master, POLLIN, 0};
            if (poll(&ready, 1, 10) > 0) {
                const ssize_t got = read(pty.master, buffer, sizeof buffer);
                if (got > 0) {
                    seen.append(buffer, static_cast<std::size_t>(got));
                }
            }
            return seen.size() >= count;
        },
        5s);
    return seen;
}

// The monitor state's answer as text: "null", "<port> @ <baud>" or "lost <port> @ <baud>".
std::string state_of(MonitorState& monitor) {
    const auto state = serial_monitor_state(monitor);
    if (!state) {
        return state.error().message;
    }
    if (state->is_null()) {
        return "null";
    }
    const json::Object& open = state->as_object();
    return std::string(open.find("lost") != nullptr ? "lost " : "") + open.find("port")->as_string() + " @ " +
           std::to_string(open.find("baud")->as_u64());
}

// The application side of the serial commands, with the events they emit.
class SerialCommands : public ::testing::Test {
protected:
    std::string received() {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    std::vector<std::string> disconnects() {
        std::lock_guard lock(m_mutex);
        return m_disconnects;
    }
    // Opens the monitor on the pseudo-terminal, added as a user adds a simulator's port.
    Result<void> open(const PtyPair& pty, std::uint32_t baud = 115200, MonitorOpen how = MonitorOpen::replace) {
        ZARN_TRY(named_ports.add(pty.name(), {}));
        return open_serial_monitor(states, events, pty.name(), baud, how);
    }

    MonitorState monitor;
    SerialOperationLock serial_operation;
    NamedSerialPorts named_ports;
    SerialStates states{monitor, serial_operation, named_ports};
    // Called with the event, before it is recorded.
    std::function<void(std::string_view event)> on_event = [](std::string_view) {};
    EmitEvent emit = [this](std::string_view event, json::Value payload) {
        on_event(event);
        std::lock_guard lock(m_mutex);
        if (event == "serial-data") {
            for (const json::Value& byte : payload.as_array()) {
                m_received.push_back(static_cast<char>(byte.as_u64()));
            }
        } else if (event == "serial-disconnected") {
            m_disconnects.push_back(payload.as_string());
        }
    };
    MonitorEvents events{emit, [this](std::string_view event, json::Value payload, std::function<void()> written) {
                             emit(event, std::move(payload));
                             written();
                         }};

private:
    std::mutex m_mutex;
    std::string m_received;
    std::vector<std::string> m_disconnects;
};

TEST_F(SerialCommands, AnOpenMonitorDeliversWritesAndHoldsTheSerialPortUntilClosed) {
    PtyPair board;
    EXPECT_EQ(error_of(send_serial_data(monitor, {})), std::string(k_monitor_not_open_text));
    EXPECT_EQ(state_of(monitor), "null");
    ASSERT_TRUE(open(board, 9600));
    EXPECT_EQ(state_of(monitor), board.name() + " @ 9600");

    board.write_all("hello from the board\r\n");
    EXPECT_TRUE(eventually([&] { return received() == "hello from the board\r\n"; }, 5s));
    const std::string typed = "ping\n";
    ASSERT_TRUE(
        send_serial_data(monitor, {reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()}));
    EXPECT_EQ(read_master(board, typed.size()), typed);
    EXPECT_TRUE(send_serial_data(monitor, {}));

    EXPECT_EQ(error_of(try_acquire_serial_operation_lock(serial_operation)),
              "另一项串口操作正在进行，请等待其结束后重试");
    EXPECT_TRUE(close_serial_monitor(monitor));
    EXPECT_EQ(state_of(monitor), "null");
    EXPECT_TRUE(close_serial_monitor(monitor));
    EXPECT_TRUE(try_acquire_serial_operation_lock(serial_operation));
    EXPECT_TRUE(disconnects().empty());
}

TEST_F(SerialCommands, OnlyIfIdleKeepsTheRunningSessionAndRefusesEverythingElse) {
    PtyPair board;
    ASSERT_TRUE(open(board));
    const auto* running = (*monitor.lock())->monitor.get();
    EXPECT_TRUE(open(board, 115200, MonitorOpen::only_if_idle));
    EXPECT_EQ((*monitor.lock())->monitor.get(), running);
    EXPECT_EQ(error_of(open(board, 9600, MonitorOpen::only_if_idle)), std::string(k_monitor_not_idle_text));

    const std::string lost = board.name();
    board.close_master();
    EXPECT_TRUE(eventually([&] { return disconnects().size() == 1; }, 5s));
    EXPECT_EQ(error_of(open_serial_monitor(states, events, lost, 115200, MonitorOpen::only_if_idle)),
              std::string(k_monitor_not_idle_text));
    EXPECT_TRUE(try_acquire_serial_operation_lock(serial_operation));

    PtyPair other;
    ASSERT_TRUE(open(other));
    EXPECT_EQ((*monitor.lock())->port_name, other.name());
    EXPECT_EQ(disconnects().size(), 1u);

    // A new port that cannot be opened leaves no monitor and the lock free.
    EXPECT_EQ(error_of(open_serial_monitor(states, events, "/dev/zarn-no-such-port", 115200)),
              "Failed to open serial port /dev/zarn-no-such-port");
    EXPECT_FALSE(monitor.lock()->has_value());
    EXPECT_TRUE(try_acquire_serial_operation_lock(serial_operation));
}

// The page may close the lost session much later, or never: uploads must not wait for it.
TEST_F(SerialCommands, ALostPortGivesItsPortAndItsHoldBackBeforeItIsAnnounced) {
    PtyPair board;
    std::atomic<int> free_when_announced{0};
    on_event = [&](std::string_view event) {
        if (event == "serial-disconnected") {
            free_when_announced += try_acquire_serial_operation_lock(serial_operation) ? 1 : -100;
        }
    };
    ASSERT_TRUE(open(board));
    board.write_all("last words\n");
    EXPECT_TRUE(eventually([&] { return received() == "last words\n"; }, 5s));
    const std::string lost = board.name();
    board.close_master();
    EXPECT_TRUE(eventually([&] { return disconnects().size() == 1; }, 5s));
    EXPECT_EQ(free_when_announced.load(), 1);
    // The session the page has not closed yet is a lost port to a page that asks.
    EXPECT_EQ(state_of(monitor), "lost " + lost + " @ 115200");
    const std::string typed = "x";
    EXPECT_EQ(error_of(send_serial_data(monitor, {reinterpret_cast<const std::uint8_t*>(typed.data()), 1})),
              "Serial monitor is already closed");

    // An upload that took the lock meanwhile keeps it when the page closes the lost session.
    auto upload = try_acquire_serial_operation_lock(serial_operation);
    ASSERT_TRUE(upload);
    EXPECT_TRUE(close_serial_monitor(monitor));
    EXPECT_FALSE(try_acquire_serial_operation_lock(serial_operation));
    EXPECT_EQ(error_of(open_serial_monitor(states, events, lost, 115200)), std::string(k_monitor_busy_text));
    EXPECT_EQ(disconnects().size(), 1u);
}

// What the port menu refuses is never opened: /dev/ptmx would hand out a new pseudo-terminal.
TEST_F(SerialCommands, APathThatIsNoSerialPortIsRefusedAsThePortMenuRefusesIt) {
    testing::TempDir temp;
    const std::string file = (temp / "port").string();
    testing::write_file(file, "");
    for (const std::string& path : {std::string("/dev/ptmx"), std::string("/dev/null"), file}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(error_of(open_serial_monitor(states, events, path, 115200)), path + " is not a serial port");
        EXPECT_FALSE(monitor.lock()->has_value());
    }
    EXPECT_TRUE(try_acquire_serial_operation_lock(serial_operation));
}

TEST_F(SerialCommands, NoMonitorOpensWhileAnotherSerialOperationRuns) {
    PtyPair board;
    auto upload = try_acquire_serial_operation_lock(serial_operation);
    ASSERT_TRUE(upload);
    EXPECT_EQ(error_of(open(board)), std::string(k_monitor_busy_text));
    EXPECT_FALSE(monitor.lock()->has_value());
}

// Threads that take the lock directly race a thread that opens and closes the monitor: at no moment do
// two of them own the serial port.
TEST_F(SerialCommands, TheSerialOperationLockNeverHasTwoOwners) {
    PtyPair board;
    std::atomic<int> owners{0};
    std::atomic<int> most{0};
    std::atomic<bool> done{false};
    int monitor_turns = 0;
    // Counted while the permit is held: raised after taking it, lowered before giving it back.
    const auto own = [&] {
        const int now = ++owners;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --owners;
    };
    std::vector<std::thread> takers;
    for (int thread = 0; thread < 4; ++thread) {
        takers.emplace_back([&] {
            while (!done.load()) {
                if (auto hold = try_acquire_serial_operation_lock(serial_operation)) {
                    own();
                }
                std::this_thread::sleep_for(20us);
            }
        });
    }
    // The takers hold the lock most of the time: on a loaded machine the opener may need many rounds
    // to find it free, so the rounds are bounded by time rather than by count.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (monitor_turns < 20 && std::chrono::steady_clock::now() < deadline) {
        if (open(board)) {
            own();
            ++monitor_turns;
            ASSERT_TRUE(close_serial_monitor(monitor));
        }
    }
    done.store(true);
    for (std::thread& thread : takers) {
        thread.join();
    }
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(monitor_turns, 20);
}

TEST_F(SerialCommands, ATenMegabyteWriteToASlowPortEndsWithinItsBound) {
    PtyPair board;
    ASSERT_TRUE(open(board));
    std::atomic<bool> draining{true};
    // A board that keeps reading, but slower than the text arrives: the write gives up once the port has
    // taken nothing for a whole timeout, instead of holding the monitor for the length of the text.
    std::thread reader([&] {
        std::vector<char> buffer(512);
        while (draining.load()) {
            pollfd ready{board.master, POLLIN, 0};
            if (poll(&ready, 1, 2) > 0) {
                (void)read(board.master, buffer.data(), buffer.size());
            }
            std::this_thread::sleep_for(2ms);
        }
    });
    const std::vector<std::uint8_t> ten_megabytes(10u * 1024 * 1024, 'x');
    EXPECT_EQ(error_of(send_serial_data(monitor, ten_megabytes)), "Failed to write to serial port");
    // The monitor stays usable: once the reader has made room in the full port, a short line goes out,
    // and the close returns.
    const std::string typed = "after\n";
    EXPECT_TRUE(eventually(
        [&] {
            return send_serial_data(monitor,
                                    {reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()})
                .has_value();
        },
        5s));
    draining.store(false);
    reader.join();
    EXPECT_TRUE(close_serial_monitor(monitor));
}

TEST_F(SerialCommands, SampleRequestsOutsideTheirBoundsAreRefused) {
    PtyPair board;
    ASSERT_TRUE(open(board));
    struct Row {
        std::uint64_t wait_ms;
        std::optional<std::string> text;
        bool valid;
    };
    const Row rows[] = {
        {99, std::nullopt, false},
        {3001, std::nullopt, false},
        {100, std::nullopt, true},
        {100, "", false},
        {100, std::string(257, 'a'), false},
        {100, std::string(256, 'a'), true},
        {100, std::string("a\0b", 3), false},
        {100, "\x1b[0m", false},
        {100, "\u0085", false},
        {100, "AT\r\n", true},
        {100, "tab\there", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.wait_ms);
        SCOPED_TRACE(row.text.value_or("<none>"));
        const auto sample = ai_serial_sample(monitor, {board.name(), 115200, row.text, row.wait_ms});
        EXPECT_EQ(error_of(sample) == "串口采样参数无效", !row.valid) << error_of(sample);
    }
    EXPECT_EQ(error_of(ai_serial_sample(monitor, {"/dev/other", 115200, std::nullopt, 100})),
              "所选串口会话未连接");
    EXPECT_EQ(error_of(ai_serial_sample(monitor, {board.name(), 9600, "x", 100})), "所选串口会话未连接");
}

TEST_F(SerialCommands, ASampleCapturesWhatArrivesAfterTheTextIsSent) {
    PtyPair board;
    ASSERT_TRUE(open(board));
    struct Row {
        std::string printed;
        std::uint64_t received;
        bool truncated;
        std::string text_end;
    };
    const Row rows[] = {
        {std::string(5000, 'a'), 4096, true, "aaa"},
        {std::string(4096, 'b'), 4096, false, "bbb"},
        {std::string(4095, 'c') + "\xe4\xb8\xad", 4096, true, "c\xef\xbf\xbd"},
    };
    for (const Row& row : rows) {
        std::thread device([&] {
            read_master(board, 4);
            board.write_all(row.printed);
        });
        const auto sample = ai_serial_sample(monitor, {board.name(), 115200, "AT\r\n", 800});
        device.join();
        ASSERT_TRUE(sample) << sample.error().message;
        const json::Object& answer = sample->as_object();
        EXPECT_EQ(answer.find("receivedBytes")->as_u64(), row.received);
        EXPECT_EQ(answer.find("truncated")->as_bool(), row.truncated);
        EXPECT_EQ(answer.find("sentBytes")->as_u64(), 4u);
        EXPECT_EQ(answer.find("observedMs")->as_u64(), 800u);
        EXPECT_TRUE(answer.find("text")->as_string().ends_with(row.text_end));
        EXPECT_EQ(answer.begin()->key, "baud");
    }
}

TEST_F(SerialCommands, OneSampleAtATimeAndNoneSurvivesItsSession) {
    PtyPair board;
    ASSERT_TRUE(open(board));
    std::thread first([&] {
        const auto sample = ai_serial_sample(monitor, {board.name(), 115200, std::nullopt, 1500});
        EXPECT_EQ(error_of(sample), "采样期间串口已断开、关闭或切换，结果作废");
    });
    ASSERT_TRUE(eventually([&] { return (*monitor.lock())->capture->lock()->has_value(); }, 5s));
    EXPECT_EQ(error_of(ai_serial_sample(monitor, {board.name(), 115200, std::nullopt, 100})), "串口正在采样");
    // Reopening the same port makes a new session with a new capture.
    ASSERT_TRUE(open(board));
    first.join();
}

// A monitor whose port went, for a lost session on a device that is still there.
class LostMonitor : public engine::processes::RunningSerialMonitor {
public:
    Result<void> close() override { return {}; }
    bool is_running() const override { return false; }
    Result<void> write(std::span<const std::uint8_t>) override { return fail("Serial monitor is already closed"); }
};

// The descriptors this process holds on the terminal `name`.
int descriptors_on(const std::string& name) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        count += std::filesystem::read_symlink(entry.path(), error) == name ? 1 : 0;
    }
    return count;
}

// A lost session on `link` whose device was the USB board `usb` on the terminal `terminal`.
engine::processes::SerialMonitorSession lost_usb_session(const std::string& link, const std::string& terminal,
                                                         const platform::serial::UsbIdentity& usb) {
    return engine::processes::SerialMonitorSession{
        link, std::make_unique<LostMonitor>(), nullptr, 115200, std::make_shared<engine::processes::SampleCapture>(),
        platform::serial::serial_device_identity(terminal, std::vector<platform::serial::SerialPort>{{terminal, usb}})};
}

// The board's port is a link, as a simulator's is: once the board went, whatever is linked there is left
// alone, attempt after attempt, and said why (a terminal that went never comes back; another device is at
// a USB board's port), while an open that asks for no device opens it.
TEST_F(SerialCommands, AReconnectionReopensOnlyTheDeviceThePortLost) {
    testing::TempDir temp;
    const std::string link = (temp / "uno").string();
    const auto link_to = [&](const std::string& target) {
        std::filesystem::remove(link);
        std::filesystem::create_symlink(target, link);
    };
    auto board = std::make_unique<PtyPair>();
    PtyPair other;
    link_to(board->name());
    ASSERT_TRUE(named_ports.add(link, {}));
    ASSERT_TRUE(open_serial_monitor(states, events, link, 115200));
    link_to(other.name());
    board->close_master();
    ASSERT_TRUE(eventually([&] { return disconnects().size() == 1; }, 5s));
    board.reset();
    // A page reloaded now learns that the port is being reconnected.
    EXPECT_EQ(state_of(monitor), "lost " + link + " @ 115200");

    const std::string gone = std::string(k_monitor_terminal_gone_text) + link;
    const std::string refused = std::string(k_monitor_other_device_text) + link;
    const platform::serial::UsbIdentity uno{"2341", "0043", "85736323838351F0E1C1"};
    // The lost terminal's session ends with the first answer; a USB board's stays for every attempt.
    const struct {
        const char* name;
        bool usb_board;
        std::optional<std::string> target;
        std::string error;
        std::string state;
    } rows[] = {
        {"the terminal's path taken by another terminal", false, other.name(), gone, "null"},
        {"the terminal's path taken again", false, other.name(), std::string(k_monitor_not_idle_text), "null"},
        {"another terminal at a USB board's path", true, other.name(), refused, "lost " + link + " @ 115200"},
        {"nothing at a USB board's path", true, std::nullopt, "Failed to open serial port " + link,
         "lost " + link + " @ 115200"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.usb_board) {
            *monitor.lock() = lost_usb_session(link, other.name(), uno);
        }
        std::filesystem::remove(link);
        if (row.target) {
            link_to(*row.target);
        }
        // A USB board's port the user added: the lost terminal's went with its refusal.
        if (row.usb_board && row.target) {
            ASSERT_TRUE(named_ports.add(link, {}));
        }
        EXPECT_EQ(error_of(open_serial_monitor(states, events, link, 115200, MonitorOpen::same_device)), row.error);
        EXPECT_EQ(state_of(monitor), row.state);
        if (row.error == gone) {
            EXPECT_FALSE(named_ports.check(link)) << "the port menu still lists the lost terminal";
        }
        EXPECT_TRUE(try_acquire_serial_operation_lock(serial_operation));
        EXPECT_EQ(descriptors_on(other.name()), 1) << "only the test's own end";
    }
    // Nothing reached the other device.
    pollfd ready{other.master, POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 0), 0);

    // The user's own open takes whatever the path names.
    link_to(other.name());
    ASSERT_TRUE(open_serial_monitor(states, events, link, 115200));
    EXPECT_EQ(state_of(monitor), link + " @ 115200");
    other.write_all("back\n");
    EXPECT_TRUE(eventually([&] { return received().ends_with("back\n"); }, 5s));
    ASSERT_TRUE(close_serial_monitor(monitor));
    EXPECT_EQ(error_of(open_serial_monitor(states, events, link, 115200, MonitorOpen::same_device)),
              std::string(k_monitor_not_idle_text));
}

// The kernel hands a freed terminal number to the next program that asks: the board's own /dev/pts/N, lost,
// then another program's terminal under that very name, is not reopened, read or written, and the core keeps
// no descriptor on it.
TEST_F(SerialCommands, AnotherProgramsTerminalAtTheLostBoardsNumberIsNeverReopened) {
    // Another test may take the freed number first: such a round cannot show the case and is made again.
    for (int round = 0; round < 50; ++round) {
        auto board = std::make_unique<PtyPair>();
        const std::string name = board->name();
        ASSERT_TRUE(open(*board));
        board->write_all("board\n");
        ASSERT_TRUE(eventually([&] { return received().ends_with("board\n"); }, 5s));
        const std::size_t lost_before = disconnects().size();
        board->close_master();
        ASSERT_TRUE(eventually([&] { return disconnects().size() == lost_before + 1; }, 5s));
        board.reset();
        // Taking terminals until one has the number: each is the lowest free one.
        std::vector<std::unique_ptr<PtyPair>> taken;
        while (taken.size() < 64 && (taken.empty() || taken.back()->name() != name)) {
            taken.push_back(std::make_unique<PtyPair>());
        }
        if (taken.back()->name() != name) {
            ASSERT_TRUE(close_serial_monitor(monitor));
            continue;
        }
        const PtyPair& other = *taken.back();
        // Raw, so that the terminal echoes nothing of what the program writes.
        termios raw{};
        ASSERT_EQ(tcgetattr(other.slave, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(other.slave, TCSANOW, &raw), 0);
        other.write_all("another program\n");
        // The first attempt hears why and ends the lost session; any later one finds none to reopen.
        const std::string answers[] = {std::string(k_monitor_terminal_gone_text) + name,
                                       std::string(k_monitor_not_idle_text)};
        for (const std::string& answer : answers) {
            SCOPED_TRACE(answer);
            EXPECT_EQ(error_of(open_serial_monitor(states, events, name, 115200, MonitorOpen::same_device)), answer);
            EXPECT_EQ(state_of(monitor), "null");
            EXPECT_EQ(descriptors_on(name), 1) << "only the test's own end";
        }
        // The port menu forgot the lost terminal: not even the user's own open takes what holds its number
        // until the user adds it again.
        EXPECT_TRUE(std::ranges::none_of(named_ports.ports(), [&](const auto& port) { return port.address == name; }));
        EXPECT_EQ(error_of(open_serial_monitor(states, events, name, 115200)),
                  name + " is a pseudo-terminal not yet added in the port menu");
        EXPECT_EQ(descriptors_on(name), 1) << "only the test's own end";
        EXPECT_FALSE(received().ends_with("another program\n"));
        pollfd ready{other.master, POLLIN, 0};
        EXPECT_EQ(poll(&ready, 1, 0), 0);
        EXPECT_TRUE(try_acquire_serial_operation_lock(serial_operation));
        return;
    }
    FAIL() << "every freed terminal number was taken by another program first";
}

// A pseudo-terminal the user added that went is forgotten by the next scan of the port menu: the terminal
// that takes its number next is no port until the user adds it again.
TEST_F(SerialCommands, AnAddedPseudoTerminalThatWentIsForgottenByTheNextScan) {
    std::string name;
    // Other programs (tests beside this one) open terminals too: one that takes the number between the
    // close and the scan is there at the scan, and rightly kept. Only a scan the number was free for counts.
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 20) << "every number that went was taken again before the scan";
        auto simulator = std::make_unique<PtyPair>();
        name = simulator->name();
        ASSERT_TRUE(named_ports.add(name, {}));
        simulator.reset();
        named_ports.forget_gone_terminals();
        if (!std::filesystem::exists(name)) {
            break;
        }
    }
    const PtyPair next;  // the lowest free number: most often the one that went
    EXPECT_TRUE(std::ranges::none_of(named_ports.ports(), [&](const auto& port) { return port.address == name; }));
    ASSERT_TRUE(named_ports.add(next.name(), {}));
    named_ports.forget_gone_terminals();
    EXPECT_TRUE(named_ports.check(next.name())) << "a terminal still there is kept";
}

TEST(SerialPortEntries, DescribeUsbAdaptersByTheirIds) {
    const platform::serial::SerialPort ports[] = {
        {"/dev/ttyUSB0", platform::serial::UsbIdentity{"1a86", "7523", ""}},
        {"/dev/ttyS0", std::nullopt},
    };
    const auto entries = serial_port_entries(ports);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].description, "USB Serial (VID:1a86 PID:7523)");
    EXPECT_EQ(entries[1].port_name, "/dev/ttyS0");
    EXPECT_EQ(entries[1].description, "Unknown Serial");
}

}  // namespace
}  // namespace zarn::app::upload
