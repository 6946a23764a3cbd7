#include "tests/support/x_display.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "tests/support/program_runs.hpp"

namespace zarn::testing {

namespace {

namespace process = platform::process;

// Display numbers from here up belong to tests; below stay the numbers a desktop session takes.
constexpr int k_first_display = 1000;
constexpr int k_displays = 30000;
constexpr int k_attempts = 50;

}  // namespace

Result<XDisplay> XDisplay::start(const std::string& screen) {
    const int first = k_first_display + static_cast<int>(::getpid() % k_displays);
    std::string last_error = "no attempt";
    for (int attempt = 0; attempt < k_attempts; ++attempt) {
        const std::string number = std::to_string(first + attempt);
        // With the number named, a server that cannot hold every socket of it ends instead of serving
        // part of it; -displayfd says when it takes clients. Without -noreset the server starts over each
        // time its last client leaves, and a client connecting meanwhile (the application, while a probe
        // like xwininfo just left) is dropped.
        auto command = process::make_command("Xvfb", {":" + number, "-displayfd", "1", "-noreset", "-screen",
                                                      "0", screen, "-nolisten", "tcp"});
        command.stdout_mode = process::StreamMode::pipe;
        command.stderr_mode = process::StreamMode::discard;
        auto server = process::ChildProcess::spawn(command);
        if (!server) {
            return fail("Cannot start Xvfb: {}", server.error().message);
        }
        if (read_line(server->take_stdout()) == number) {
            return XDisplay(std::move(*server), ":" + number);
        }
        last_error = fmt::format("Xvfb ended without serving display :{}", number);
    }
    return fail(std::move(last_error));
}

}  // namespace zarn::testing
