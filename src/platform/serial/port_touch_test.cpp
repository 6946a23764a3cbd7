#include "platform/serial/port_touch.hpp"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zarn::platform::serial {
namespace {

TEST(PortTouch, LeavesThePortAt1200Baud) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios mode{};
    tcgetattr(slave, &mode);
    cfsetspeed(&mode, B115200);
    tcsetattr(slave, TCSANOW, &mode);

    const auto touched = touch_port_at_1200_bps(ttyname(slave));

    EXPECT_TRUE(touched) << touched.error().message;
    tcgetattr(slave, &mode);
    EXPECT_EQ(cfgetospeed(&mode), static_cast<speed_t>(B1200));
    close(slave);
    close(master);
}

TEST(PortTouch, ReportsAPortThatCannotBeOpened) {
    const auto touched = touch_port_at_1200_bps("/dev/zarn-no-such-port");
    ASSERT_FALSE(touched);
    EXPECT_EQ(touched.error().message, "cannot open /dev/zarn-no-such-port: No such file or directory");
}

}  // namespace
}  // namespace zarn::platform::serial
