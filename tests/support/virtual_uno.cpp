/*
 * Runs the simulated board as a child process and compiles sketches for it. The constructor turns
 * the options into vuno arguments and reads the child's output until the port line is whole; from
 * then on a test works through the port and the log file. The destructor ends the board through
 * stop.
 */
#include "tests/support/virtual_uno.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {

namespace fs = std::filesystem;
namespace process = platform::process;

fs::path vuno_program() {
    const fs::path program = ::zarn::testing::binary_dir() / "bin" / "vuno";
    return fs::exists(program) ? program : fs::path();
}

VirtualUno::VirtualUno(const fs::path& log_file, VirtualUnoOptions options) : m_log_file(log_file) {
    std::vector<std::string> arguments{"-o", log_file.string()};
    if (options.preload) {
        arguments.insert(arguments.end(), {"-a", options.preload->string()});
    }
    if (options.link) {
        arguments.insert(arguments.end(), {"-l", options.link->string()});
    }
    if (!options.reset_on_open) {
        arguments.emplace_back("--no-reset-on-open");
    }
    arguments.insert(arguments.end(), options.faults.begin(), options.faults.end());
    auto command = process::make_command(vuno_program().string(), arguments);
    command.stdout_mode = process::StreamMode::pipe;
    command.stderr_mode = process::StreamMode::inherit;
    auto child = process::ChildProcess::spawn(command);
    if (!child) {
        throw std::runtime_error("cannot start vuno: " + child.error().message);
    }
    m_child.emplace(std::move(*child));
    const process::Fd output = m_child->take_stdout();
    std::string printed;
    // One read may end inside the line, so text gathers until a newline follows "PTY ". While "PTY
    // " is absent the inner find gives npos, and a search from there finds nothing, so the loop
    // goes on.
    while (printed.find('\n', printed.find("PTY ")) == std::string::npos) {
        pollfd ready{output.get(), POLLIN, 0};
        char buffer[512];
        // Each wait lasts at most 10 seconds; a timeout, a read error and the end of output all
        // lead to the throw.
        const ssize_t count = poll(&ready, 1, 10'000) > 0 ? read(output.get(), buffer, sizeof buffer) : -1;
        if (count <= 0) {
            throw std::runtime_error("vuno printed no port: " + printed);
        }
        printed.append(buffer, static_cast<std::size_t>(count));
    }
    const std::size_t start = printed.find("PTY ") + 4;
    m_port = printed.substr(start, printed.find('\n', start) - start);
}

VirtualUno::~VirtualUno() {
    stop();
}

// vuno writes its log buffer out between simulation rounds, so the newest bytes can arrive a
// moment late; poll with wait_for_text.
std::string VirtualUno::uart_log() const {
    return fs::exists(m_log_file) ? read_file(m_log_file) : "";
}

void VirtualUno::stop() {
    if (m_child) {
        ::kill(static_cast<pid_t>(m_child->pid()), SIGTERM);
        (void)m_child->wait();
        // Makes a second call do nothing, such as the destructor's after an explicit stop, so a
        // reaped pid is not signalled.
        m_child.reset();
    }
}

// A timeout is no error here, so the caller must check the answer for the text. Even a zero limit
// reads once.
std::string wait_for_text(const std::string& text, std::chrono::milliseconds limit,
                          const std::function<std::string()>& read) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string seen = read();
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = read();
    }
    return seen;
}

UnoBuild compile_uno_sketch(const fs::path& arduino_cli, const fs::path& sketch_folder,
                            const fs::path& build) {
    // Named after the build folder, so builds side by side keep separate configurations:
    // "build-echo9600" gives "build-echo9600-arduino-cli.yaml".
    const fs::path config = build.parent_path() / (build.filename().string() + "-arduino-cli.yaml");
    write_file(config, fmt::format("directories:\n  data: {}\n  user: {}\n", avr_fixture_root().string(),
                                   (build.parent_path() / "user").string()));
    const FinishedRun run = run_to_end(arduino_cli,
                                       {"--config-file", config.string(), "compile", "-b", "arduino:avr:uno",
                                        "--build-path", build.string(), sketch_folder.string()},
                                       {});
    const fs::path hex = build / (sketch_folder.filename().string() + ".ino.hex");
    if (run.exit_code != 0 || !fs::exists(hex)) {
        throw std::runtime_error("compile failed: " + run.standard_output + run.standard_error);
    }
    return {hex, run.standard_output};
}

}  // namespace zarn::testing
