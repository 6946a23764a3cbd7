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

}  // namespace zarn::platform::serial
