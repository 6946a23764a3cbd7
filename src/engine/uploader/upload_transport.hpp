#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "engine/uploader/esp32_flash.hpp"
#include "engine/uploader/upload_child.hpp"
#include "platform/serial/bootloader_port.hpp"
#include "platform/serial/port_enumeration.hpp"

namespace zarn::engine::uploader {

// The failure of an upload whose board went away after the upload started (while it compiled too).
inline constexpr std::string_view k_upload_board_disconnected_text =
    "Upload failed: the board was disconnected during the upload. Reconnect the board and upload again.";

// The failure of an upload whose write stood still with the board's port present: the board stopped
// answering (a brown-out, a loose wire, a sketch holding the bootloader's UART).
inline constexpr std::string_view k_upload_board_stopped_answering_text =
    "Upload failed: the board stopped answering during the write. Unplug the board, plug it back in and "
    "upload again; if it stops again, check its cable and power supply.";

// The failure of an upload whose tool printed nothing for a long time with the board's port present.
inline constexpr std::string_view k_upload_tool_silent_text =
    "Upload failed: the upload tool stopped responding while the board's port was still present. Unplug "
    "the board, plug it back in and upload again.";

// The start of the failure of an upload to a board whose bootloader never answered, said once the tool's
// second attempt to reach it went unanswered; the run's log follows it on the next line.
inline constexpr std::string_view k_upload_board_not_answering_text =
    "Upload failed: the board does not answer. Check the board type and the port, press the board's reset "
    "button and upload again.";

// The start of the failure of a direct upload to a board whose bootloader answered with the signature of
// another chip than the board type's; the run's log follows it on the next line.
inline constexpr std::string_view k_upload_other_chip_text =
    "Upload failed: the board has another chip than the chosen board type. Choose the type of the board that "
    "is connected and upload again.";

// The start of the failure of a direct upload whose bootloader answered with a blank signature (all zeros
// or all ones): the chip's answers do not reach the port whole, a wiring or power fault rather than another
// chip; the run's log follows it on the next line.
inline constexpr std::string_view k_upload_wiring_fault_text =
    "Upload failed: the board answered with a blank device signature, which points to a wiring or power fault. "
    "Check the board's cable, connections and power, and upload again.";

// The refusal of an upload whose port name is empty or blank: no port was chosen.
inline constexpr std::string_view k_upload_no_port_text =
    "Upload failed: no port is chosen. Choose the board's port in the port menu and upload again.";

class UploadPort;

// The upload's port by the serial port rules (`check_named_serial_port` among `ports`, the system's and
// those the user added), seen now: no name at all (`k_upload_no_port_text`), a name the tools would read
// as an option ("Upload port must not begin with \"-\": {port}"), a path that is no serial port ("{port}
// is not a serial port") and a missing one ("No serial port at {port}") are refused.
Result<UploadPort> check_upload_port(std::string_view port, std::span<const platform::serial::SerialPort> ports);

// A port an upload writes to, as it was when the upload started: a board that leaves it after that (also
// before any tool ran) is a board disconnected during the upload. Only `check_upload_port` makes one, so
// every upload route takes a port that passed its rules.
class UploadPort {
public:
    const std::string& name() const { return m_name; }
    const platform::serial::DeviceNodeIdentity& seen() const { return m_seen; }

private:
    friend Result<UploadPort> check_upload_port(std::string_view port,
                                                std::span<const platform::serial::SerialPort> ports);
    UploadPort(std::string name, platform::serial::DeviceNodeIdentity seen)
        : m_name(std::move(name)), m_seen(seen) {}

    std::string m_name;
    platform::serial::DeviceNodeIdentity m_seen;
};

// Watches an upload's port while its sketch still compiles: a board pulled then cancels the build at once,
// so that the disconnect answers within moments instead of after the compile.
class CompilePortWatch {
public:
    CompilePortWatch(const UploadPort& port, build_services::SharedBuildCancelHandle build);
    CompilePortWatch(const CompilePortWatch&) = delete;
    CompilePortWatch& operator=(const CompilePortWatch&) = delete;

    // Stops watching; whether the port went (and so the build was cancelled for it).
    bool finish();

private:
    std::atomic<bool> m_lost{false};
    std::jthread m_thread;
};

struct UploadTransportOutcome {
    std::optional<Esp32ProbeReport> physical_flash;  // from a probe that completed
    std::string log;
};

enum class PhysicalFlashProbe { skip, allow };

// Where an upload looks for a board that restarts into its bootloader on another port after the 1200-baud
// touch: the ports the upload's port rule takes (the system's and those the user added), and how long it
// waits for the new one.
struct BootloaderPortSearch {
    std::function<std::vector<platform::serial::SerialPort>()> ports;
    std::chrono::steady_clock::duration wait = platform::serial::k_upload_port_wait;
};

// Writes a built firmware to the board on `port`: Uno, Nano and Mega directly with the core's avrdude,
// everything else (and every direct failure) through the Arduino CLI, ESP32 boards after a physical
// Flash probe and with one lower-speed retry after a write timeout. Every tool on every route is watched
// the same way: a board gone from its port since the upload started ends it with
// `k_upload_board_disconnected_text`, a write that stands still with
// `k_upload_board_stopped_answering_text`, a tool silent for long with `k_upload_tool_silent_text`, a
// bootloader that leaves two of the tool's attempts unanswered with `k_upload_board_not_answering_text`, a blank signature with
// `k_upload_wiring_fault_text` and another chip's with `k_upload_other_chip_text`, all without a fallback or
// retry that could not mend them. A board whose upload asks for the 1200-baud touch is touched and
// followed to its bootloader's port (among `bootloader_ports`) here, before any box is made, and the
// upload goes to that port: a box shows only the device nodes there when it starts. Never compiles and
// never touches the build folder's files.
Result<UploadTransportOutcome> run_upload_transport(UploadEventSink& progress_sink, UploadEventSink& log_sink,
                                                    const sysroot::Sysroot& sysroot,
                                                    const std::filesystem::path& build_folder,
                                                    const fqbn::BoardTarget& board, const UploadPort& port,
                                                    UploadCancel cancel, PhysicalFlashProbe probe,
                                                    const BootloaderPortSearch& bootloader_ports);

// Joins log texts into one bounded text; a part already cut once keeps its cut visible.
std::string join_upload_logs(std::span<const std::string> parts);

}  // namespace zarn::engine::uploader
