/*
 * Finds the machine's serial ports through sysfs and the device folder, and judges paths that a
 * user names. Listing takes two steps: each tty class entry becomes a record, then a filter that
 * works on the records alone picks the ports. A path check first resolves the text to a character
 * device, compares that with the resolved addresses of the given ports, and asks about
 * pseudo-terminals only when none matches. Nodes are examined by stat and path resolution, without
 * being opened.
 */
#include "platform/serial/port_enumeration.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "platform/process/process_tree.hpp"
#include "platform/serial/port_presence.hpp"

namespace zarn::platform::serial {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, trimmed; none when it cannot be read.
std::optional<std::string> read_attribute(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) {
        return std::nullopt;
    }
    // A file with a blank first line gives an empty string, which callers see as present, unlike
    // none. The cast is needed because isspace is undefined for negative char values.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    return line;
}

// Vendor and product must both be readable, or there is no identity at all; a missing serial
// becomes an empty string. Only the two hex ids are lowered ("2A03" to "2a03"); the serial keeps
// its case.
std::optional<UsbIdentity> read_usb_identity(const fs::path& usb_device) {
    auto vid = read_attribute(usb_device / "idVendor");
    auto pid = read_attribute(usb_device / "idProduct");
    if (!vid || !pid) {
        return std::nullopt;
    }
    return UsbIdentity{text::to_ascii_lowercase(*vid), text::to_ascii_lowercase(*pid),
                       read_attribute(usb_device / "serial").value_or("")};
}

// The USB device above a tty's device: a USB-serial converter's port sits below its interface, an ACM
// interface directly below the device.
std::optional<fs::path> usb_device_folder(const fs::path& device, std::string_view subsystem) {
    // For a converter, .../1-2/1-2:1.0/ttyUSB0 goes up two levels to 1-2; for ACM, .../1-1/1-1:1.0
    // goes up one to 1-1. The steps only cut the path's text, so the path must already have its
    // links resolved.
    if (subsystem == "usb-serial") {
        return device.parent_path().parent_path();
    }
    if (subsystem == "usb") {
        return device.parent_path();
    }
    return std::nullopt;
}

// Fills the record as far as the entry allows: a tty without a device link, such as a virtual
// console, still gives a record, with subsystem and USB identity left unset.
TtyRecord read_tty_record(const fs::path& entry, const fs::path& device_folder) {
    TtyRecord record;
    record.name = entry.filename().string();
    std::error_code error;
    record.device_node_exists = fs::exists(device_folder / record.name, error);
    record.uart_type = read_attribute(entry / "type");
    const fs::path device = fs::canonical(entry / "device", error);
    if (error) {
        return record;
    }
    const fs::path subsystem = fs::canonical(device / "subsystem", error);
    if (error) {
        return record;
    }
    record.subsystem = subsystem.filename().string();
    if (const auto usb_device = usb_device_folder(device, *record.subsystem)) {
        record.usb = read_usb_identity(*usb_device);
    }
    return record;
}

// The device names the serial enumeration of the Arduino tools considers.
bool is_serial_device_name(std::string_view name) {
    static constexpr std::array<std::string_view, 8> k_prefixes{"ttyS",   "ttyHS",  "ttyUSB", "ttyACM",
                                                                "ttyAMA", "rfcomm", "ttyO",   "ttymxc"};
    for (const std::string_view prefix : k_prefixes) {
        if (!name.starts_with(prefix)) {
            continue;
        }
        const std::string_view digits = name.substr(prefix.size());
        // One to three digits must follow the prefix and end the name: ttyUSB12 passes, ttyUSB and
        // ttyUSB1000 do not.
        if (!digits.empty() && digits.size() <= 3 &&
            std::ranges::all_of(digits, [](unsigned char c) { return std::isdigit(c) != 0; })) {
            return true;
        }
    }
    return false;
}

// Every 8250 line the kernel reserves appears as ttyS<n>; only those with a UART detected are real.
bool has_real_uart(const TtyRecord& record) {
    // A type that was read decides for any name. Without one only ttyS names are refused, so
    // ttyUSB0, which has no such file, stays in.
    if (record.uart_type) {
        return *record.uart_type != "0";
    }
    return !record.name.starts_with("ttyS");
}

}  // namespace

std::vector<TtyRecord> read_tty_records(const fs::path& tty_class_folder, const fs::path& device_folder) {
    std::vector<TtyRecord> records;
    std::error_code error;
    // The error-code forms keep the loop from throwing: a folder that cannot be opened gives an
    // empty list, and a failed step ends the loop with the records read so far.
    for (fs::directory_iterator it(tty_class_folder, error), end; !error && it != end; it.increment(error)) {
        records.push_back(read_tty_record(it->path(), device_folder));
    }
    // Directory order is unspecified, so sorting makes the result repeatable. The order is by
    // text: ttyUSB10 comes before ttyUSB2.
    std::ranges::sort(records, {}, &TtyRecord::name);
    return records;
}

std::vector<SerialPort> serial_ports_from_records(std::span<const TtyRecord> records,
                                                  const fs::path& device_folder) {
    std::vector<SerialPort> ports;
    for (const TtyRecord& record : records) {
        if (is_serial_device_name(record.name) && record.device_node_exists && has_real_uart(record)) {
            ports.push_back(SerialPort{(device_folder / record.name).string(), record.usb});
        }
    }
    std::ranges::sort(ports, {}, &SerialPort::address);
    return ports;
}

std::vector<SerialPort> list_serial_ports() {
    const fs::path device_folder = "/dev";
    const std::vector<TtyRecord> records = read_tty_records("/sys/class/tty", device_folder);
    return serial_ports_from_records(records, device_folder);
}

namespace {

// What a named port leads to: the character device's path, links followed; the refusal's text else.
Result<fs::path> named_device(const std::string& text) {
    // A NUL inside the text would end the C string early, and stat would then examine a shorter
    // path than the one named.
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos) {
        return fail("{} is not a serial port", text::to_valid_utf8(text));
    }
    struct stat status {};
    // stat follows links, so a link whose target is gone is reported as no port there.
    if (::stat(text.c_str(), &status) != 0) {
        return fail("No serial port at {}", text::to_valid_utf8(text));
    }
    std::error_code error;
    fs::path resolved = fs::canonical(text, error);
    if (!S_ISCHR(status.st_mode) || error) {
        return fail("{} is not a serial port", text::to_valid_utf8(text));
    }
    return resolved;
}

bool is_one_of(const fs::path& device, std::span<const SerialPort> ports) {
    return std::ranges::any_of(ports, [&](const SerialPort& port) {
        std::error_code error;
        // Addresses are resolved on each call, so a port added as a link matches its device's own
        // path and the other way round. An address that no longer resolves matches nothing.
        const fs::path resolved = fs::canonical(port.address, error);
        return !error && resolved == device;
    });
}

// What a pseudo-terminal's device is to the port rules: a program's own terminal when some session has it as
// its controlling terminal (the terminal the user types in), else free for a simulator or a bridge.
enum class TerminalUse { no_terminal, in_use, free };

TerminalUse terminal_use(const fs::path& device) {
    struct stat status {};
    if (::stat(device.c_str(), &status) != 0 || !is_pseudo_terminal_node(status.st_rdev)) {
        return TerminalUse::no_terminal;
    }
    // A terminal is in use when its device number is the controlling terminal of some listed
    // process. The process list is fetched only for pseudo-terminals.
    const bool in_use = std::ranges::any_of(process::list_processes(), [&](const process::ProcessEntry& entry) {
        return entry.terminal == status.st_rdev;
    });
    return in_use ? TerminalUse::in_use : TerminalUse::free;
}

// The refusal of a path that names a character device but no port, saying what it is instead.
Error refusal_of_device(const std::string& text, TerminalUse use) {
    const std::string shown = text::to_valid_utf8(text);
    switch (use) {
        case TerminalUse::in_use:
            return Error{fmt::format("{} is a terminal in use by a program", shown)};
        case TerminalUse::free:
            return Error{fmt::format("{} is a pseudo-terminal not yet added in the port menu", shown)};
        case TerminalUse::no_terminal:
            break;
    }
    return Error{fmt::format("{} is not a serial port", shown)};
}

}  // namespace

Result<std::string> check_named_serial_port(std::string_view path, std::span<const SerialPort> ports) {
    std::string text(path);
    const fs::path device = ZARN_TRY(named_device(text));
    // On success the caller gets the path as it was typed, not the resolved one, so a link stays a
    // link.
    if (!is_one_of(device, ports)) {
        return std::unexpected(refusal_of_device(text, terminal_use(device)));
    }
    return text;
}

Result<std::string> check_port_to_add(std::string_view path, std::span<const SerialPort> listed) {
    std::string text(path);
    const fs::path device = ZARN_TRY(named_device(text));
    // Listed ports are accepted before the terminal question, so this route does not refuse one
    // for being in use.
    if (is_one_of(device, listed)) {
        return text;
    }
    const TerminalUse use = terminal_use(device);
    if (use != TerminalUse::free) {
        return std::unexpected(refusal_of_device(text, use));
    }
    return text;
}

}  // namespace zarn::platform::serial
