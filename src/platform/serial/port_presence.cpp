/*
 * Identifies device nodes by their stat numbers, so that a replaced port can be told from one that
 * returned. The node identity includes the inode; the device identity drops it and adds the USB
 * identity of a matching listed port.
 */
#include "platform/serial/port_presence.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace zarn::platform::serial {

std::optional<DeviceNodeIdentity> device_node_identity(const std::filesystem::path& port) {
    struct stat status {};
    if (::stat(port.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) {
        return std::nullopt;
    }
    return DeviceNodeIdentity{status.st_dev, status.st_ino, status.st_rdev};
}

std::optional<SerialDeviceIdentity> serial_device_identity(const std::filesystem::path& port,
                                                           std::span<const SerialPort> listed) {
    const auto node = device_node_identity(port);
    if (!node) {
        return std::nullopt;
    }
    SerialDeviceIdentity identity{node->device, node->node, std::nullopt};
    for (const SerialPort& entry : listed) {
        // Entries without a USB identity have nothing to add and are skipped before any stat.
        // Comparing numbers lets a link match its target's entry.
        const auto seen = entry.usb ? device_node_identity(entry.address) : std::nullopt;
        if (seen && seen->device == node->device && seen->node == node->node) {
            identity.usb = entry.usb;
            break;
        }
    }
    return identity;
}

bool is_pseudo_terminal_node(dev_t node) {
    // The majors of the pseudo-terminal slaves the kernel hands out (/dev/pts/N).
    constexpr unsigned k_first_pty_major = 136;
    constexpr unsigned k_last_pty_major = 143;
    const unsigned node_major = major(node);
    return node_major >= k_first_pty_major && node_major <= k_last_pty_major;
}

bool can_come_back(const SerialDeviceIdentity& lost) {
    // A USB identity outweighs the number check, so a pseudo-terminal listed with one can come
    // back.
    return lost.usb || !is_pseudo_terminal_node(lost.node);
}

bool is_same_device_back(const SerialDeviceIdentity& lost, const SerialDeviceIdentity& now) {
    return can_come_back(lost) && lost == now;
}

}  // namespace zarn::platform::serial
