// The physical Flash probe against fixture esptool scripts (no ESP32 exists here): they prove the probe's
// logic, not the real esptool.

#include "engine/uploader/esp32_probe.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/runtime/cancellation_token.hpp"
#include "tests/support/pty_pair.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::uploader {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A pseudo terminal plays the board: its name is the port and calls() reads what the script wrote
// to it. m_root is built from m_temp and m_port from m_board, so the order of these members
// matters. Each probe subscribes to m_cancel anew, so once it is canceled all later probes of that
// test are too.
class Esp32Probe : public ::testing::Test {
protected:
    // An esptool script in the tool folder of `version` that tells the board its arguments, then runs
    // `body`. It runs in the upload's box, which shows the port but no folder of the test's to write to.
    fs::path install_esptool(const std::string& version, const std::string& body) {
        const fs::path program = tool_root() / version / "esptool";
        fs::create_directories(program.parent_path());
        // esptool is called as "--port <port> flash-id", so "$2" is the port and each run sends
        // its arguments to the board as one line.
        testing::write_file(program, "#!/bin/sh\necho \"$@\" > \"$2\"\n" + body + "\n");
        // The script needs the execute permission to be started as a program.
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }
    fs::path tool_root() const { return m_root / "packages/esp32/tools/esptool_py"; }
    // What esptool told the board since the last call, each run's arguments a line.
    std::string calls() const { return m_board.take_received(); }
    Esp32ProbeOutcome probe() { return probe(m_port); }
    Esp32ProbeOutcome probe(const std::string& port) {
        return run_esp32_flash_probe(port, sysroot::Sysroot{m_root, nullptr}, m_cancel.subscribe());
    }

    testing::TempDir m_temp;
    fs::path m_root = m_temp / "root";
    testing::PtyPair m_board;
    std::string m_port = m_board.name();
    runtime::CancellationToken m_cancel;
};

TEST_F(Esp32Probe, UsesTheNewestTrustedEsptoolAndReadsItsReport) {
    // Exits with 3, so choosing it over 4.10.0, as text order would, turns the report expected
    // below into a failure.
    install_esptool("4.9.dev3", "exit 3");
    install_esptool("4.10.0",
                    "echo 'Chip is ESP32-D0WD-V3 (revision v3.1)'; echo 'Detected flash size: 4MB'");
    // The highest version, but its esptool is a link to a script outside the tool root. It has to
    // be passed over; if it ran, its exit code 9 would fail the probe.
    fs::create_directories(tool_root() / "5.0.0");
    testing::write_file(m_temp / "elsewhere", "#!/bin/sh\nexit 9\n");
    fs::create_symlink(m_temp / "elsewhere", tool_root() / "5.0.0" / "esptool");

    const Esp32ProbeOutcome outcome = probe();

    ASSERT_TRUE(std::holds_alternative<Esp32ProbeReport>(outcome));
    EXPECT_EQ(std::get<Esp32ProbeReport>(outcome).flash_bytes, 4u * 1024 * 1024);
    EXPECT_EQ(std::get<Esp32ProbeReport>(outcome).chip, "ESP32-D0WD-V3");
    // One line means one run: a command name that was accepted is not tried again.
    EXPECT_EQ(calls(), "--port " + m_port + " flash-id\n");
}

TEST_F(Esp32Probe, RetriesARefusedCommandNameUnderItsLegacyName) {
    // Only the name "flash-id" is refused, and on standard error, so the retry also depends on
    // both streams being joined before the text is examined.
    install_esptool(
        "4.5.1",
        "if [ \"$3\" = flash-id ]; then echo \"error: argument operation: invalid choice: 'flash-id'\" >&2; "
        "exit 2; fi\necho 'Detected flash size: 8MB'");

    const Esp32ProbeOutcome outcome = probe();

    ASSERT_TRUE(std::holds_alternative<Esp32ProbeReport>(outcome));
    EXPECT_EQ(std::get<Esp32ProbeReport>(outcome).flash_bytes, 8u * 1024 * 1024);
    EXPECT_EQ(calls(), "--port " + m_port + " flash-id\n--port " + m_port + " flash_id\n");
}

TEST_F(Esp32Probe, FailuresAreSummarisedWithoutMacAddresses) {
    // The first case has an address in a MAC line, which is dropped, and one with dashes inside a
    // message, which is replaced. The last shows standard output placed before standard error,
    // blank lines left out and outer spaces trimmed.
    const struct {
        std::string body;
        std::string text;
    } cases[] = {
        {"echo 'MAC: 24:6f:28:aa:bb:cc'; echo 'A fatal error occurred: Failed to connect to ESP32 "
         "(24-6F-28-AA-BB-CC)' "
         ">&2; exit 2",
         "A fatal error occurred: Failed to connect to ESP32 ([redacted MAC])"},
        {"exit 1", "esptool exited without diagnostic output"},
        {"echo one; echo; echo '  two  ' >&2; exit 1", "one | two"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.body);
        // Writes over the script of the round before, so one candidate exists each time.
        install_esptool("4.7.0", item.body);
        const Esp32ProbeOutcome outcome = probe();
        ASSERT_TRUE(std::holds_alternative<Esp32ProbeFailed>(outcome));
        EXPECT_EQ(std::get<Esp32ProbeFailed>(outcome).text, item.text);
    }
    EXPECT_EQ(summarize_probe_failure(std::string(1300, 'x')), std::string(1200, 'x') + "...");
}

TEST_F(Esp32Probe, BadPortsAndMissingToolsNeverStartEsptool) {
    install_esptool("4.7.0", "exit 0");
    // 129 bytes is one over the limit; the others hold a line feed or nothing at all.
    for (const std::string& port : {std::string(129, 'p'), std::string("/dev/tty\nx"), std::string()}) {
        const Esp32ProbeOutcome outcome = probe(port);
        ASSERT_TRUE(std::holds_alternative<Esp32ProbeFailed>(outcome));
        EXPECT_EQ(std::get<Esp32ProbeFailed>(outcome).text,
                  "Invalid serial port value for ESP32 Flash probe");
    }
    EXPECT_EQ(calls(), "");

    // Without the tool root the search already fails on resolving that folder. With an empty
    // version folder it gets further and ends without a candidate, hence the different message.
    fs::remove_all(tool_root());
    const Esp32ProbeOutcome missing = probe();
    ASSERT_TRUE(std::holds_alternative<Esp32ProbeFailed>(missing));
    EXPECT_EQ(std::get<Esp32ProbeFailed>(missing).text,
              "ESP32 esptool_py tool root does not exist: " + tool_root().string());
    fs::create_directories(tool_root() / "4.7.0");
    const Esp32ProbeOutcome untrusted = probe();
    ASSERT_TRUE(std::holds_alternative<Esp32ProbeFailed>(untrusted));
    EXPECT_EQ(std::get<Esp32ProbeFailed>(untrusted).text,
              "No trusted esptool found under " + tool_root().string());
}

// esptool runs in the upload's box: it can neither read a key in a home beside the toolchain root nor
// write there, and still reaches its port.
TEST_F(Esp32Probe, EsptoolSeesOnlyTheToolchainRootAndItsPort) {
    const fs::path home = m_temp / "home";
    testing::write_tree_file(home / ".ssh/id_rsa", "b3BlbnNzaC1rZXktdjE\n");
    // The script tries to read the key and to append to a profile. cat's error goes to standard
    // output, and the exit with 1 makes the probe return the text; after a success it would only
    // be parsed.
    install_esptool("4.7.0", "cat '" + (home / ".ssh/id_rsa").string() + "' 2>&1; echo x >> '" +
                                 (home / ".profile").string() + "'; exit 1");

    const Esp32ProbeOutcome outcome = probe();

    ASSERT_TRUE(std::holds_alternative<Esp32ProbeFailed>(outcome));
    const std::string& text = std::get<Esp32ProbeFailed>(outcome).text;
    // The file has to be absent for esptool, not merely unreadable, so the exact error is
    // compared.
    EXPECT_NE(text.find((home / ".ssh/id_rsa").string() + ": No such file or directory"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("b3BlbnNzaC1rZXktdjE"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(home / ".profile"));
    EXPECT_EQ(calls(), "--port " + m_port + " flash-id\n");
}

TEST_F(Esp32Probe, TimeOutsAndCancellationsKillEsptool) {
    // Sleeps longer than both limits below, so neither run can end by itself in time.
    const fs::path esptool = install_esptool("4.7.0", "echo started; sleep 60");
    auto cancel = m_cancel.subscribe();
    const auto box = upload_box_inputs(m_root, m_port);
    const auto timed_out = run_esp32_probe_child(esptool, {"--port", m_port, "flash-id"}, box, 300ms, cancel);
    ASSERT_TRUE(timed_out);
    EXPECT_TRUE(std::holds_alternative<Esp32ProbeTimedOut>(*timed_out));

    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        m_cancel.cancel();
    });
    // The 30 second limit is far above the 300 ms after which the thread cancels, so the
    // cancellation has to be what ends this run.
    const auto canceled = run_esp32_probe_child(esptool, {"--port", m_port, "flash-id"}, box, 30s, cancel);
    // Joined before the assertion, which returns on failure: destroying a thread that is still
    // joinable would terminate the test program.
    canceller.join();
    ASSERT_TRUE(canceled);
    EXPECT_TRUE(std::holds_alternative<Esp32ProbeCanceled>(*canceled));
    // The token stays canceled, so this probe stops before it looks for the port or the tool.
    EXPECT_TRUE(std::holds_alternative<Esp32ProbeCanceled>(probe()));
}

}  // namespace
}  // namespace zarn::engine::uploader
