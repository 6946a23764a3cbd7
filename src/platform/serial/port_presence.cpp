#include "platform/serial/port_presence.hpp"

#include <sys/stat.h>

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
        const auto seen = entry.usb ? device_node_identity(entry.address) : std::nullopt;
        if (seen && seen->device == node->device && seen->node == node->node) {
            identity.usb = entry.usb;
            break;
        }
    }
    return identity;
}

}  // namespace zarn::platform::serial
