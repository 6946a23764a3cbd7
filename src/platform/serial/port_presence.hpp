#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace zarn::platform::serial {

// What tells one appearance of a port's device node from another: a board unplugged and plugged back
// under the same name gets a new node, so its identity differs even when its name and number repeat.
// The node's change time is no part of it: a chmod or an ACL update of an attached board's node is no pull.
struct DeviceNodeIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    dev_t node = 0;

    friend bool operator==(const DeviceNodeIdentity&, const DeviceNodeIdentity&) = default;
};

// The identity of the character device `port` names, links followed; none when nothing is there (also
// for a link to a removed device) or it is no character device.
std::optional<DeviceNodeIdentity> device_node_identity(const std::filesystem::path& port);

}  // namespace zarn::platform::serial
