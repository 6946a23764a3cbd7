/*
 * Runs the program under test as a child process and gathers its output and exit code.
 * run_to_end() does this in one go, while HeadlessRun splits it: the constructor reads until the
 * URL line, and stop() sends SIGTERM and reads the rest. Both loop over read_some() until the two
 * pipes end or the safety limit passes. The environment names a record file, and
 * expect_loopback_only() fails the test if that file exists afterwards.
 */
#include "tests/support/program_runs.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {
namespace process = platform::process;

// A run that hangs fails the test instead of the whole suite; the limit leaves room for a whole core
// install on a loaded two-core machine.
constexpr std::chrono::seconds k_safety_limit{240};

// Reads what is available on the open streams; false once every stream is at its end or the limit passed.
bool read_some(process::Fd* streams[2], std::string* sinks[2], std::chrono::steady_clock::time_point limit) {
    pollfd polled[2];
    nfds_t count = 0;
    // Maps a poll slot back to its stream, as closed streams are left out: once standard output
    // has ended, standard error sits in slot 0 and index[0] is 1.
    int index[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        if (streams[i]->valid()) {
            polled[count] = {streams[i]->get(), POLLIN, 0};
            index[count++] = i;
        }
    }
    if (count == 0 || std::chrono::steady_clock::now() > limit) {
        return false;
    }
    // The 200 ms timeout lets a silent child's caller come back to check the limit. A failed poll,
    // such as one interrupted by a signal, counts as "try again".
    if (::poll(polled, count, 200) < 0) {
        return true;
    }
    for (nfds_t n = 0; n < count; ++n) {
        // A hang-up can arrive with data still in the pipe, so it is handled by reading; the
        // stream is closed only once read() returns 0 or fails.
        if ((polled[n].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(polled[n].fd, buffer, sizeof buffer);
        if (got <= 0) {
            streams[index[n]]->reset();
        } else {
            sinks[index[n]]->append(buffer, static_cast<std::size_t>(got));
        }
    }
    return true;
}

process::ProcessCommand corvane_command(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments,
                                        const std::vector<process::EnvironmentEdit>& environment) {
    // Both streams must be pipes, because the callers take them from the child and read them.
    process::ProcessCommand command = process::make_command(program.string(), arguments);
    command.environment = environment;
    command.stdout_mode = process::StreamMode::pipe;
    command.stderr_mode = process::StreamMode::pipe;
    return command;
}

std::vector<std::string> with_headless(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"--headless"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

process::ChildProcess spawn(const process::ProcessCommand& command) {
    auto child = process::ChildProcess::spawn(command);
    if (!child) {
        // Throws so that callers can use the returned child without checking it.
        throw std::runtime_error("cannot start " + command.program + ": " + child.error().message);
    }
    return std::move(*child);
}

int exit_code_of(process::ChildProcess& child) {
    auto status = child.wait();
    // A failed wait gives -1, the same value a FinishedRun starts with.
    return status ? status->code : -1;
}

}  // namespace

std::string read_line(const process::Fd& out) {
    std::string line;
    char c = 0;
    // Also stops at the end of the stream or on a read error, returning what came before: "abc"
    // without a line feed gives "abc".
    while (::read(out.get(), &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

std::vector<process::EnvironmentEdit> isolated_environment(const std::filesystem::path& home) {
    std::filesystem::create_directories(home / "runtime");
    // The XDG base directory specification requires the runtime directory to be accessible by its
    // owner alone. The other folders are only named here, not created.
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    return {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"XDG_RUNTIME_DIR", (home / "runtime").string()},
        {"ZARN_V91_DATA_ROOT", std::nullopt},
        {"ZARN_V91_DESKTOP_DATA_ROOT", (home / "desktop").string()},
        {"ZARN_V91_PRODUCT_ROOT", (home / "product").string()},
        {"ZARN_V91_PROJECTS_ROOT", (home / "projects").string()},
        {"ZARN_V91_EXAMPLES_ROOT", (home / "examples").string()},
        {"ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN", std::nullopt},
        {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", std::nullopt},
        // Only loopback: no public index in the CLI configuration, and every attempt to reach another
        // machine refused and recorded, which fails the test (see `expect_loopback_only`).
        {"ZARN_ESP32_PACKAGE_INDEX_URL", ""},
        {"ZARN_ESP32_MIRROR_INDEX_URL", ""},
        {"ARDUINO_BOARD_MANAGER_MAIN_INDEX_URL", ""},
        {"ZARN_TEST_LOOPBACK_ONLY", (home / k_network_record).string()},
    };
}

void expect_loopback_only(const std::vector<process::EnvironmentEdit>& environment) {
    for (const process::EnvironmentEdit& edit : environment) {
        // The file's existence is the evidence; its content only goes into the message. An
        // environment without this variable passes unchecked.
        if (edit.name == "ZARN_TEST_LOOPBACK_ONLY" && edit.value && std::filesystem::exists(*edit.value)) {
            ADD_FAILURE() << "the program tried to reach other machines:\n" << read_file(*edit.value);
        }
    }
}

FinishedRun run_to_end(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const std::vector<process::EnvironmentEdit>& environment) {
    process::ChildProcess child = spawn(corvane_command(program, arguments, environment));
    process::Fd out = child.take_stdout();
    process::Fd err = child.take_stderr();
    FinishedRun run;
    process::Fd* streams[2] = {&out, &err};
    std::string* sinks[2] = {&run.standard_output, &run.standard_error};
    const auto limit = std::chrono::steady_clock::now() + k_safety_limit;
    // Both streams are drained together, since a child blocked on one full pipe would never finish
    // the other. The loop ends when the last writer closes its pipe end, which may be a grandchild
    // rather than the child.
    while (read_some(streams, sinks, limit)) {
    }
    // A stream still open here means the limit passed; the tree is killed so that the wait below
    // does not hang.
    if (out.valid() || err.valid()) {
        child.kill_tree();
    }
    run.exit_code = exit_code_of(child);
    expect_loopback_only(environment);
    return run;
}

HeadlessRun::HeadlessRun(const std::filesystem::path& program,
                         const std::vector<process::EnvironmentEdit>& environment,
                         const std::vector<std::string>& arguments)
    : m_child(spawn(corvane_command(program, with_headless(arguments), environment))),
      m_environment(environment) {
    m_stdout = m_child->take_stdout();
    m_stderr = m_child->take_stderr();
    process::Fd* streams[2] = {&m_stdout, &m_stderr};
    std::string* sinks[2] = {&m_output, &m_errors};
    const auto limit = std::chrono::steady_clock::now() + k_safety_limit;
    while (read_some(streams, sinks, limit)) {
        const std::size_t start = m_output.find("Listening on ");
        // Waits for the line feed as well, because the line may arrive in pieces and a cut one
        // would give a wrong port or token. The stored line leaves the line feed out.
        const std::size_t end = start == std::string::npos ? start : m_output.find('\n', start);
        if (end != std::string::npos) {
            m_url_line = m_output.substr(start, end - start);
            // Both pipes stay open and are not read again until stop(). If the loop ends without
            // this return, the URL line stays empty.
            return;
        }
    }
}

FinishedRun HeadlessRun::stop() {
    ::kill(static_cast<pid_t>(m_child->pid()), SIGTERM);
    process::Fd* streams[2] = {&m_stdout, &m_stderr};
    FinishedRun run;
    // Begins with what the constructor read, so the result covers the run from its start.
    run.standard_output = m_output;
    run.standard_error = m_errors;
    std::string* sinks[2] = {&run.standard_output, &run.standard_error};
    const auto limit = std::chrono::steady_clock::now() + k_safety_limit;
    while (read_some(streams, sinks, limit)) {
    }
    // Reached with an open stream only when the program did not end within the limit after
    // SIGTERM.
    if (m_stdout.valid() || m_stderr.valid()) {
        m_child->kill_tree();
    }
    run.exit_code = exit_code_of(*m_child);
    m_output = run.standard_output;
    return run;
}

HeadlessRun::~HeadlessRun() {
    // Checks runs that were never stopped, too. A moved-from run has an empty environment, so only
    // the run that took over reports.
    expect_loopback_only(m_environment);
}

}  // namespace zarn::testing
