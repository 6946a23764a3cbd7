#include "platform/serial/port_presence.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// A device that went comes back as itself only where something outlives it: a USB board's own identity, a
// built-in port's fixed number. A pseudo-terminal's number is the next program's once it went.
TEST(PortPresence, OnlyADeviceWithAnIdentityOfItsOwnComesBack) {
    const dev_t pts = makedev(136, 4);
    const dev_t high_pts = makedev(143, 0);
    const dev_t ttys = makedev(4, 64);
    const dev_t acm = makedev(166, 0);
    const UsbIdentity uno{"2341", "0043", "85736323838351F0E1C1"};
    const UsbIdentity clone{"2341", "0043", "95333353037351D0E1B2"};
    const struct {
        const char* name;
        SerialDeviceIdentity lost;
        SerialDeviceIdentity now;
        bool same;
    } rows[] = {
        {"a pseudo-terminal at its own number", {24, pts, std::nullopt}, {24, pts, std::nullopt}, false},
        {"a pseudo-terminal of the last major", {24, high_pts, std::nullopt}, {24, high_pts, std::nullopt}, false},
        {"a USB board back at its node", {5, acm, uno}, {5, acm, uno}, true},
        {"another board of the same kind at the node", {5, acm, uno}, {5, acm, clone}, false},
        {"the board at another node", {5, acm, uno}, {5, makedev(166, 1), uno}, false},
        {"the node without its USB device", {5, acm, uno}, {5, acm, std::nullopt}, false},
        {"a built-in port", {5, ttys, std::nullopt}, {5, ttys, std::nullopt}, true},
        {"a terminal listed as a USB board", {24, pts, uno}, {24, pts, uno}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(is_same_device_back(row.lost, row.now), row.same);
    }
    EXPECT_TRUE(is_pseudo_terminal_node(pts));
    EXPECT_FALSE(is_pseudo_terminal_node(makedev(135, 0)));
    EXPECT_FALSE(is_pseudo_terminal_node(makedev(144, 0)));
}

}  // namespace
}  // namespace zarn::platform::serial
