#pragma once

#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "platform/serial/port_enumeration.hpp"

namespace zarn::app::upload {

// The ports a user added in the port menu, which enumeration cannot find (a simulator's pseudo-terminal, a
// link): listed beside the system's ports, for the application's life, while they still pass the check
// of a port to add. Only these make a pseudo-terminal a port.
class NamedSerialPorts {
public:
    // Checks the path by `check_port_to_add` and keeps it; the check's text else.
    Result<void> add(std::string_view port, std::span<const platform::serial::SerialPort> listed);
    // `listed`, then every kept port that still passes that check and is not among them.
    std::vector<platform::serial::SerialPort> with(std::vector<platform::serial::SerialPort> listed) const;
    // The system's ports and the kept ones: what the port rule of every route that opens a port
    // (monitor, uploads, device checks) takes, `check_named_serial_port` among them.
    std::vector<platform::serial::SerialPort> ports() const;
    Result<std::string> check(std::string_view port) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_ports;
};

}  // namespace zarn::app::upload
