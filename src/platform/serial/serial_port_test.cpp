#include "platform/serial/serial_port.hpp"

#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/pty_pair.hpp"

namespace zarn::platform::serial {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// A pseudo-terminal pair: the test plays the device on the master side.
using Pty = testing::PtyPair;

TEST(SerialPort, RefusesWhatIsNotASerialPort) {
    const stdfs::path folder = stdfs::temp_directory_path() / ("zarn-serial-" + std::to_string(getpid()));
    stdfs::create_directories(folder);
    std::ofstream(folder / "regular") << "not a device";
    stdfs::create_symlink("/dev/null", folder / "null-link");
    Pty pty;
    const struct {
        stdfs::path name;
        std::uint32_t baud;
        std::string error;
    } cases[] = {
        {folder / "regular", 9600, "not a serial port"},
        {folder, 9600, "not a serial port"},
        {folder / "null-link", 9600, "not a serial port"},
        {folder / "missing", 9600, "No such file or directory"},
        {pty.name(), 0, "unsupported baud rate 0"},
        {pty.name(), 12345, "unsupported baud rate 12345"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name.string());
        const auto port = open_serial_port(item.name, item.baud, 10ms);
        ASSERT_FALSE(port);
        EXPECT_EQ(port.error().message, item.error);
    }
    stdfs::remove_all(folder);
}

TEST(SerialPort, ConfiguresRaw8N1WithoutFlowControl) {
    Pty pty;
    termios mode{};
    tcgetattr(pty.slave, &mode);
    mode.c_cflag |= PARENB | CSTOPB | CRTSCTS;
    mode.c_iflag |= IXON;
    mode.c_lflag |= ICANON | ECHO;
    tcsetattr(pty.slave, TCSANOW, &mode);

    const auto port = open_serial_port(pty.name(), 115200, 10ms);

    ASSERT_TRUE(port) << port.error().message;
    tcgetattr(pty.slave, &mode);
    EXPECT_EQ(cfgetospeed(&mode), static_cast<speed_t>(B115200));
    EXPECT_EQ(mode.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(mode.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(mode.c_iflag & IXON, 0u);
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u);
}

TEST(SerialPort, IsExclusiveUntilItsLastHandleCloses) {
    Pty pty;
    {
        auto first = open_serial_port(pty.name(), 9600, 10ms);
        ASSERT_TRUE(first);
        auto copy = first->duplicate();
        ASSERT_TRUE(copy);
        { [[maybe_unused]] auto gone = std::move(*first); }

        const auto second = open_serial_port(pty.name(), 9600, 10ms);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message, "port is busy");
        // The refused open leaves the holder's exclusive flag alone.
        int exclusive = 0;
        ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 1);
    }
    // Given back for everyone: the terminal's exclusive flag is cleared, not left for the next opener.
    int exclusive = 1;
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_TRUE(open_serial_port(pty.name(), 9600, 10ms));
}

TEST(SerialPort, ReadsWritesTimesOutAndNoticesAVanishedDevice) {
    Pty pty;
    auto port = open_serial_port(pty.name(), 9600, 10ms);
    ASSERT_TRUE(port);
    char buffer[64];

    const auto quiet = port->read(buffer);
    ASSERT_TRUE(quiet);
    EXPECT_FALSE(quiet->has_value());

    ASSERT_EQ(write(pty.master, "ping", 4), 4);
    const auto got = port->read(buffer);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(std::string(buffer, **got), "ping");

    ASSERT_TRUE(port->write_all("pong"));
    ASSERT_TRUE(port->flush());
    ASSERT_EQ(read(pty.master, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "pong");

    // Modem lines do not exist on a pseudo-terminal: an error the caller may ignore, never a crash.
    (void)port->set_dtr(false);
    ASSERT_TRUE(port->purge());

    pty.close_master();
    const auto lost = port->read(buffer);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message, "device disconnected");
}

}  // namespace
}  // namespace zarn::platform::serial
