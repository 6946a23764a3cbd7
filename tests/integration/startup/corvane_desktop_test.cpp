// corvane without --headless opens the main window the application context describes.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/version/version.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/x_display.hpp"

namespace zarn::testing {
namespace {
namespace process = platform::process;

// How long the window may take to appear before the test gives up: on a loaded two-processor machine it
// twice had not shown after a minute.
constexpr auto k_patience = std::chrono::seconds(180);

// Collects what a child writes to `out` until it closes it; a window that never shows is explained by the
// application's own log.
class OutputLog {
public:
    explicit OutputLog(process::Fd out)
        : m_reader([this, fd = std::move(out)](const std::stop_token& stop) {
              // Polled, so that a test that ends early does not wait for the application to close it.
              char buffer[4096];
              pollfd ready{.fd = fd.get(), .events = POLLIN, .revents = 0};
              while (!stop.stop_requested()) {
                  if (::poll(&ready, 1, 100) <= 0) {
                      continue;
                  }
                  const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
                  if (got <= 0) {
                      return;
                  }
                  const std::lock_guard lock(m_mutex);
                  m_text.append(buffer, static_cast<std::size_t>(got));
              }
          }) {}
    std::string text() {
        const std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    std::mutex m_mutex;
    std::string m_text;
    std::jthread m_reader;
};

// Runs `command` until its output holds `wanted` or the patience runs out; the last output.
std::string poll_output(const std::string& command, const std::string& wanted) {
    std::string output;
    eventually(
        [&] {
            output = run_command(command).output;
            return output.find(wanted) != std::string::npos;
        },
        k_patience);
    return output;
}

TEST(CorvaneDesktop, OpensTheMainWindowOfTheContext) {
    ZARN_REQUIRE_TOOL("Xvfb");
    ZARN_REQUIRE_TOOL("xwininfo");
    ZARN_REQUIRE_TOOL("xprop");
    TempDir temp;
    const auto xvfb = XDisplay::start("1280x1024x24");
    ASSERT_TRUE(xvfb) << xvfb.error().message;
    const std::string& display = xvfb->name();

    auto environment = isolated_environment(temp / "home");
    environment.push_back({"ZARN_V91_DATA_ROOT", (temp / "store").string()});
    environment.push_back({"DISPLAY", display});
    auto corvane_command = process::make_command(::zarn::testing::program_path("corvane").string(), {});
    corvane_command.environment = environment;
    corvane_command.stdout_mode = process::StreamMode::pipe;
    auto corvane = process::ChildProcess::spawn(corvane_command);
    ASSERT_TRUE(corvane) << corvane.error().message;
    OutputLog log(corvane->take_stdout());

    const std::string info = poll_output("xwininfo -display " + display + " -name 'Zarn LAB · V" +
                                             std::string(version::k_application_version) + "' 2>&1",
                                         "Width: 1024");
    if (info.find("Width: 1024") == std::string::npos) {
        const auto ended = corvane->try_wait();
        ADD_FAILURE() << "no main window; the application " << (ended && *ended ? "has ended" : "still runs")
                      << "; its log:\n"
                      << log.text();
    }
    EXPECT_NE(info.find("Width: 1024"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 768"), std::string::npos) << info;
    const std::size_t id_at = info.find("Window id: ");
    ASSERT_NE(id_at, std::string::npos) << info;
    const std::string id = info.substr(id_at + 11, info.find(' ', id_at + 11) - (id_at + 11));
    // The toolkit may set the size hints after the window is mapped at its size.
    const std::string hints = poll_output("xprop -display " + display + " -id " + id + " WM_NORMAL_HINTS",
                                          "minimum size: 900 by 600");
    EXPECT_NE(hints.find("minimum size: 900 by 600"), std::string::npos) << hints;

    // A termination request ends the application through its exit path.
    ::kill(static_cast<pid_t>(corvane->pid()), SIGTERM);
    const auto status = corvane->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

}  // namespace
}  // namespace zarn::testing
