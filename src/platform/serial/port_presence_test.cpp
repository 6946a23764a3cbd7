#include "platform/serial/port_presence.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pty_pair.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::serial {
namespace {

namespace fs = std::filesystem;

TEST(PortPresence, ALinkNamesItsDeviceUntilTheDeviceIsGone) {
    zarn::testing::TempDir temp;
    const fs::path link = temp / "ttyACM0";
    // A terminal another test opens may take the freed number at once and stand where the device was: a
    // round in which the name stood again at either look cannot show the device gone, and is made again.
    bool shown = false;
    for (int round = 0; round < 100 && !shown; ++round) {
        auto pair = std::make_unique<zarn::testing::PtyPair>();
        const std::string name = pair->name();
        fs::remove(link);
        fs::create_symlink(name, link);
        const auto seen = device_node_identity(name);
        ASSERT_TRUE(seen);
        EXPECT_EQ(device_node_identity(link), seen);

        pair.reset();
        const bool gone_before = !device_node_identity(name);
        const auto through_link = device_node_identity(link);
        if (gone_before && !device_node_identity(name)) {
            // The link outlives its device: it names nothing now.
            EXPECT_FALSE(through_link);
            shown = true;
        }
    }
    EXPECT_TRUE(shown) << "every freed terminal number was taken again at once";
    zarn::testing::write_file(temp / "plain", "x");
    EXPECT_FALSE(device_node_identity(temp / "plain"));
    EXPECT_FALSE(device_node_identity(temp.path()));
}

// What happens to an attached board's node without a pull (a login manager's ACL or mode change, a
// touch of its times) keeps its identity.
TEST(PortPresence, AChangeOfTheNodesModeOrTimesIsNoNewDevice) {
    zarn::testing::PtyPair pair;
    const std::string name = pair.name();
    const auto seen = device_node_identity(name);
    ASSERT_TRUE(seen);
    const struct {
        const char* name;
        std::function<int()> change;
    } rows[] = {
        {"chmod", [&] { return ::chmod(name.c_str(), 0600); }},
        {"chmod back", [&] { return ::chmod(name.c_str(), 0620); }},
        {"times", [&] { return ::utimensat(AT_FDCWD, name.c_str(), nullptr, 0); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.change(), 0) << std::strerror(errno);
        EXPECT_EQ(device_node_identity(name), seen);
    }
}

// A simulator's port is a link to its pseudo-terminal: a new terminal linked there, or another USB
// device behind the same number, is another device; the same device behind the link stays the same.
TEST(PortPresence, TheDeviceBehindAPortIsItsNumberAndItsUsbIdentity) {
    zarn::testing::TempDir temp;
    zarn::testing::PtyPair board;
    zarn::testing::PtyPair other;
    const fs::path link = temp / "uno";
    const auto link_to = [&](const std::string& target) {
        fs::remove(link);
        fs::create_symlink(target, link);
    };
    const UsbIdentity uno{"2341", "0043", "85736323838351F0E1C1"};
    const UsbIdentity clone{"2341", "0043", "95333353037351D0E1B2"};
    link_to(board.name());
    const auto lost = serial_device_identity(link, std::vector<SerialPort>{{board.name(), uno}});
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->usb, uno);
    const struct {
        const char* name;
        std::string target;
        std::vector<SerialPort> listed;
        bool same;
    } rows[] = {
        {"the same terminal behind the link", board.name(), {{board.name(), uno}}, true},
        {"the same terminal listed among other ports", board.name(), {{other.name(), clone}, {board.name(), uno}}, true},
        {"a new terminal linked at the path", other.name(), {{other.name(), uno}}, false},
        {"another USB serial number on the same node", board.name(), {{board.name(), clone}}, false},
        {"the node no longer listed as that USB device", board.name(), {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        link_to(row.target);
        const auto now = serial_device_identity(link, row.listed);
        ASSERT_TRUE(now);
        EXPECT_EQ(*now == *lost, row.same);
    }
    fs::remove(link);
    EXPECT_FALSE(serial_device_identity(link, {}));
}

}  // namespace
}  // namespace zarn::platform::serial
