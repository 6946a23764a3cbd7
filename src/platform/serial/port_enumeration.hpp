#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::platform::serial {

// The identity of the USB device behind a port, as the device reports it (lower-case hex without "0x").
struct UsbIdentity {
    std::string vid;
    std::string pid;
    std::string serial_number;  // empty when the device has none

    friend bool operator==(const UsbIdentity&, const UsbIdentity&) = default;
};

// What the system says about one terminal device, before any decision about it.
struct TtyRecord {
    std::string name;                      // "ttyACM0"
    bool device_node_exists = false;       // the node is present in the device folder
    std::optional<std::string> subsystem;  // of the device behind it; none when there is no device
    std::optional<std::string> uart_type;  // serial-core ports: the UART type number, "0" for no UART
    std::optional<UsbIdentity> usb;        // read from the USB device above it

    friend bool operator==(const TtyRecord&, const TtyRecord&) = default;
};

// A serial port a user can upload to.
struct SerialPort {
    std::string address;             // "/dev/ttyACM0"
    std::optional<UsbIdentity> usb;  // present for USB ports

    friend bool operator==(const SerialPort&, const SerialPort&) = default;
};

// Reads every entry of the terminal class folder (normally "/sys/class/tty") and the device folder
// (normally "/dev"). Entries that vanish while they are read are left out; nothing here fails.
std::vector<TtyRecord> read_tty_records(const std::filesystem::path& tty_class_folder,
                                        const std::filesystem::path& device_folder);

// The ports among the records, by address: serial device names with a device behind them and a node in
// the device folder; a serial-core port only when a UART is really present.
std::vector<SerialPort> serial_ports_from_records(std::span<const TtyRecord> records,
                                                  const std::filesystem::path& device_folder);

// The serial ports of this machine.
std::vector<SerialPort> list_serial_ports();

// A port named by its path, for every route that opens one: the path when it is absolute and it names,
// links followed, the device of one of `ports` (the system's and those the user added); else "No serial
// port at {path}" when nothing is there, "{path} is a terminal in use by a program" for a pseudo-terminal
// some session runs in, "{path} is a pseudo-terminal not yet added in the port menu" for another one, or
// "{path} is not a serial port". Nothing is opened (opening resets many boards).
Result<std::string> check_named_serial_port(std::string_view path, std::span<const SerialPort> ports);

// A port a user adds by its path, for what enumeration cannot find (a simulator's or a network bridge's
// pseudo-terminal, a link to a port): the path when it names, links followed, one of `listed` or a
// pseudo-terminal's device that is no session's controlling terminal; else the texts of
// `check_named_serial_port` ("{path} is a terminal in use by a program" for one that is).
Result<std::string> check_port_to_add(std::string_view path, std::span<const SerialPort> listed);

}  // namespace zarn::platform::serial
