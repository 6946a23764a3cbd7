#include "tests/support/x_display.hpp"

#include <unistd.h>

#include <fmt/format.h>

namespace zarn::testing {

namespace {

namespace process = platform::process;

// Display numbers from here up belong to tests; below stay the numbers a desktop session takes.
constexpr int k_first_display = 1000;
constexpr int k_displays = 30000;
constexpr int k_attempts = 50;

// What Xvfb wrote to `out` up to its first line end; empty when it ended without one.
std::string first_line(const process::Fd& out) {
    std::string line;
    char c = 0;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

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
        if (first_line(server->take_stdout()) == number) {
            return XDisplay(std::move(*server), ":" + number);
        }
        last_error = fmt::format("Xvfb ended without serving display :{}", number);
    }
    return fail(std::move(last_error));
}

}  // namespace zarn::testing
