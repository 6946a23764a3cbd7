#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/child_process.hpp"

namespace zarn::testing {

// The virtual Uno program (tests/tools/vuno); empty when it was not built.
std::filesystem::path vuno_program();

struct VirtualUnoOptions {
    std::optional<std::filesystem::path> preload;  // a sketch HEX in flash from the start
    bool reset_on_open = true;
    std::optional<std::filesystem::path> link = std::nullopt;  // a link to the port, made by the board and removed with it
    // The board's faults as vuno's options name them: {"--silent-after", "6000"}, {"--flip-signature"}.
    std::vector<std::string> faults{};
};

// A running virtual Uno: a simulated board with the Uno's bootloader behind a pseudo-terminal, which
// resets into its bootloader whenever the port is opened. Stopped (SIGTERM, then reaped) on destruction.
class VirtualUno {
public:
    // Starts the board and waits for its port; throws when it cannot start.
    explicit VirtualUno(const std::filesystem::path& log_file, VirtualUnoOptions options = {});
    VirtualUno(const VirtualUno&) = delete;
    VirtualUno& operator=(const VirtualUno&) = delete;
    ~VirtualUno();

    // The terminal to open: "/dev/pts/N".
    const std::string& port() const { return m_port; }
    // Every byte the sketch sent so far.
    std::string uart_log() const;
    // Ends the board now: its port disappears.
    void stop();

private:
    std::filesystem::path m_log_file;
    std::optional<platform::process::ChildProcess> m_child;
    std::string m_port;
};

// Waits up to `limit` for `text` in what `read` answers; the last answer.
std::string wait_for_text(const std::string& text, std::chrono::milliseconds limit,
                          const std::function<std::string()>& read);

// What a compile left: the application HEX and what the CLI printed on standard output.
struct UnoBuild {
    std::filesystem::path hex;
    std::string printed;
};

// Compiles the sketch folder for arduino:avr:uno with our arduino-cli on the "avr_root" fixture's
// toolchain root into `build`. Throws with the CLI's output on failure.
UnoBuild compile_uno_sketch(const std::filesystem::path& arduino_cli,
                            const std::filesystem::path& sketch_folder, const std::filesystem::path& build);

}  // namespace zarn::testing
