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

#include <gtest/gtest.h>

#include "tests/support/pty_pair.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::serial {
namespace {

namespace fs = std::filesystem;

TEST(PortPresence, ALinkNamesItsDeviceUntilTheDeviceIsGone) {
    zarn::testing::TempDir temp;
    auto pair = std::make_unique<zarn::testing::PtyPair>();
    const std::string name = pair->name();
    fs::create_symlink(name, temp / "ttyACM0");
    const auto seen = device_node_identity(name);
    ASSERT_TRUE(seen);
    EXPECT_EQ(device_node_identity(temp / "ttyACM0"), seen);

    pair.reset();
    EXPECT_FALSE(device_node_identity(name));
    // The link outlives its device: it names nothing now.
    EXPECT_FALSE(device_node_identity(temp / "ttyACM0"));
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

}  // namespace
}  // namespace zarn::platform::serial
