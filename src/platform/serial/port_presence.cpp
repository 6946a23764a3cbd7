#include "platform/serial/port_presence.hpp"

#include <sys/stat.h>

namespace zarn::platform::serial {

bool operator==(const DeviceNodeIdentity& a, const DeviceNodeIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.node == b.node &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

std::optional<DeviceNodeIdentity> device_node_identity(const std::filesystem::path& port) {
    struct stat status {};
    if (::stat(port.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) {
        return std::nullopt;
    }
    return DeviceNodeIdentity{status.st_dev, status.st_ino, status.st_rdev, status.st_ctim};
}

}  // namespace zarn::platform::serial
