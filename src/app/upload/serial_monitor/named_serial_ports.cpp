/*
 * Keeps the user's ports in one list under a mutex and merges them into the system's list on
 * request. `ports` and `check` both go through `with`, which tests each kept name anew, so a name
 * that fails now is left out of the answer but stays kept. Names leave the list only through the
 * two forget methods.
 */
#include "app/upload/serial_monitor/named_serial_ports.hpp"

#include <algorithm>

namespace zarn::app::upload {

Result<void> NamedSerialPorts::add(std::string_view port, std::span<const platform::serial::SerialPort> listed) {
    std::string checked = ZARN_TRY(platform::serial::check_port_to_add(port, listed));
    const auto node = platform::serial::device_node_identity(checked);
    const bool pseudo_terminal = node && platform::serial::is_pseudo_terminal_node(node->node);
    // Taken only after the path was checked and its node looked up, so a failed check leaves the
    // list untouched.
    const std::lock_guard lock(m_mutex);
    const auto kept = std::ranges::find(m_ports, checked, &Kept::port);
    if (kept == m_ports.end()) {
        m_ports.push_back({std::move(checked), pseudo_terminal});
    } else {
        // Adding a name again makes no second entry but renews the flag, since the path may lead
        // to another kind of device by now.
        kept->pseudo_terminal = pseudo_terminal;
    }
    return {};
}

std::vector<platform::serial::SerialPort> NamedSerialPorts::with(
    std::vector<platform::serial::SerialPort> listed) const {
    const std::lock_guard lock(m_mutex);
    // Marks where the system's ports end: what the loop appends lies behind it, and the check sees
    // only what lies before it.
    const std::size_t system_ports = listed.size();
    for (const Kept& kept : m_ports) {
        // Worked out anew on each turn, because `push_back` may move the vector and leave older
        // iterators dangling.
        const auto first_named = listed.begin() + static_cast<std::ptrdiff_t>(system_ports);
        const bool shown = std::any_of(listed.begin(), listed.end(),
                                       [&](const platform::serial::SerialPort& entry) { return entry.address == kept.port; });
        if (!shown && platform::serial::check_port_to_add(kept.port, {listed.begin(), first_named})) {
            listed.push_back({kept.port, std::nullopt});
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

void NamedSerialPorts::forget_lost_terminal(std::string_view port, const platform::serial::SerialDeviceIdentity& lost) {
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_ports, [&](const Kept& kept) {
        // A link has a name of its own, so each kept path is followed to its node as it is now;
        // device and node number must both match.
        const auto node = platform::serial::device_node_identity(kept.port);
        return kept.port == port || (node && node->device == lost.device && node->node == lost.node);
    });
}

void NamedSerialPorts::forget_gone_terminals() {
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_ports, [](const Kept& kept) {
        // A name that was no pseudo-terminal when added stays even with no device behind it, and
        // is listed again once it passes the check.
        return kept.pseudo_terminal && !platform::serial::device_node_identity(kept.port);
    });
}

}  // namespace zarn::app::upload
