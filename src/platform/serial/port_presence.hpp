#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>

#include "platform/serial/port_enumeration.hpp"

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

// What stays of a device across the appearances of its node: its device number on the device file
// system and, for a USB port, the USB device behind it (vendor, product and serial number). A board
// plugged back in gets a new node of the same device; a new pseudo-terminal or another board at the same
// path is another device, and a pseudo-terminal's number is all it has (see `is_same_device_back`).
struct SerialDeviceIdentity {
    dev_t device = 0;
    dev_t node = 0;
    std::optional<UsbIdentity> usb;

    friend bool operator==(const SerialDeviceIdentity&, const SerialDeviceIdentity&) = default;
};

// The device `port` names now, links followed, its USB identity taken from the listed port of the same
// device number; none when no character device is there.
std::optional<SerialDeviceIdentity> serial_device_identity(const std::filesystem::path& port,
                                                           std::span<const SerialPort> listed);

// Whether `node` (a device number) is a pseudo-terminal's, /dev/pts/N.
bool is_pseudo_terminal_node(dev_t node);

// Whether a device that went can come back as itself: a pseudo-terminal without a USB identity never, for
// one that went never comes back and the kernel hands its number to the next program that asks.
bool can_come_back(const SerialDeviceIdentity& lost);

// Whether `now` is the device `lost` had, come back: one that can come back, with the same number and, for
// a USB device, the same vendor, product and serial number.
bool is_same_device_back(const SerialDeviceIdentity& lost, const SerialDeviceIdentity& now);

}  // namespace zarn::platform::serial
