#pragma once

#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "platform/serial/port_enumeration.hpp"
#include "platform/serial/port_presence.hpp"

namespace zarn::app::upload {

// The ports a user added in the port menu, which enumeration cannot find (a simulator's pseudo-terminal, a
// link): listed beside the system's ports, for the application's life, while they still pass the check
// of a port to add. Only these make a pseudo-terminal a port. A pseudo-terminal that went is forgotten,
// for it never comes back and the kernel hands its number to the next program that asks: only the user's
// add brings the name back.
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
    // Forgets `port` and every kept name that now leads to the number of `lost`, a pseudo-terminal that
    // went: whatever has that number now is another program's.
    void forget_lost_terminal(std::string_view port, const platform::serial::SerialDeviceIdentity& lost);
    // Forgets every kept pseudo-terminal whose path names no device any more: it went.
    void forget_gone_terminals();

private:
    struct Kept {
        std::string port;
        bool pseudo_terminal = false;  // what it named when it was added, links followed
    };
    mutable std::mutex m_mutex;
    std::vector<Kept> m_ports;
};

}  // namespace zarn::app::upload
