#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/child_process.hpp"

namespace zarn::testing {

// Where an isolated run records its attempts to reach other machines, in its home.
inline constexpr std::string_view k_network_record = "network-refused.log";

// A home of its own for one corvane run: every per-user folder below one temporary folder; the run
// reaches loopback only.
std::vector<platform::process::EnvironmentEdit> isolated_environment(const std::filesystem::path& home);

// Fails the test when a run in `environment` tried to reach anything but loopback.
void expect_loopback_only(const std::vector<platform::process::EnvironmentEdit>& environment);

// What a child wrote to `out` up to its first line end, read byte by byte so that nothing after it is
// taken; empty when the stream ended first.
std::string read_line(const platform::process::Fd& out);

// What a finished run printed.
struct FinishedRun {
    int exit_code = -1;
    std::string standard_output;
    std::string standard_error;
};

// Runs `program` to its end, reading both streams.
FinishedRun run_to_end(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const std::vector<platform::process::EnvironmentEdit>& environment);

// A corvane serving headless: started, its URL line read, stopped by the destructor.
class HeadlessRun {
public:
    // Starts the program with --headless and `arguments` and reads standard output until the URL line or
    // the end of the stream.
    HeadlessRun(const std::filesystem::path& program,
                const std::vector<platform::process::EnvironmentEdit>& environment,
                const std::vector<std::string>& arguments = {});

    // The "Listening on ..." line, when it came.
    const std::optional<std::string>& url_line() const { return m_url_line; }
    std::uint32_t pid() const { return m_child->pid(); }
    // Everything read from standard output so far.
    const std::string& output() const { return m_output; }

    // Fails the test when the run tried to reach anything but loopback.
    ~HeadlessRun();
    HeadlessRun(HeadlessRun&&) = default;

    // Stops the program the way a user's interrupt does and collects the rest of its output.
    FinishedRun stop();

private:
    std::optional<platform::process::ChildProcess> m_child;
    platform::process::Fd m_stdout;
    platform::process::Fd m_stderr;
    std::string m_output;
    std::string m_errors;
    std::optional<std::string> m_url_line;
    std::vector<platform::process::EnvironmentEdit> m_environment;
};

}  // namespace zarn::testing
