#include "platform/serial/port_presence.hpp"

#include <pty.h>
#include <unistd.h>

#include <filesystem>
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

}  // namespace
}  // namespace zarn::platform::serial
