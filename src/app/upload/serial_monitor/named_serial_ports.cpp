#include "app/upload/serial_monitor/named_serial_ports.hpp"

#include <algorithm>

namespace zarn::app::upload {

Result<void> NamedSerialPorts::add(std::string_view port, std::span<const platform::serial::SerialPort> listed) {
    std::string checked = ZARN_TRY(platform::serial::check_port_to_add(port, listed));
    const std::lock_guard lock(m_mutex);
    if (std::ranges::find(m_ports, checked) == m_ports.end()) {
        m_ports.push_back(std::move(checked));
    }
    return {};
}

std::vector<platform::serial::SerialPort> NamedSerialPorts::with(
    std::vector<platform::serial::SerialPort> listed) const {
    const std::lock_guard lock(m_mutex);
    const std::size_t system_ports = listed.size();
    for (const std::string& port : m_ports) {
        const auto first_named = listed.begin() + static_cast<std::ptrdiff_t>(system_ports);
        const bool shown = std::any_of(listed.begin(), listed.end(),
                                       [&](const platform::serial::SerialPort& entry) { return entry.address == port; });
        if (!shown && platform::serial::check_port_to_add(port, {listed.begin(), first_named})) {
            listed.push_back({port, std::nullopt});
        }
    }
    return listed;
}

std::vector<platform::serial::SerialPort> NamedSerialPorts::ports() const {
    return with(platform::serial::list_serial_ports());
}

Result<std::string> NamedSerialPorts::check(std::string_view port) const {
    return platform::serial::check_named_serial_port(port, ports());
}

}  // namespace zarn::app::upload
