#include "platform/serial/port_enumeration.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/pty_pair.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::serial {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_file;

// A recorded sysfs tree in the shape the kernel gives it: class entries link to the tty's folder below
// its device, "device" links up to the device, "subsystem" to the bus.
class RecordedSysfs {
public:
    RecordedSysfs() {
        fs::create_directories(m_temp / "dev");
        for (const char* bus : {"usb", "usb-serial", "platform"}) {
            fs::create_directories(m_temp / "sys/bus" / bus);
        }
        fs::create_directories(class_folder());
    }

    fs::path class_folder() const { return m_temp / "sys/class/tty"; }
    fs::path device_folder() const { return m_temp / "dev"; }

    // Adds a USB device folder with its identity files; an empty serial leaves the file out.
    fs::path usb_device(const std::string& name, const std::string& vid, const std::string& pid,
                        const std::string& serial) {
        const fs::path folder = m_temp / "sys/devices/pci0000:00/0000:00:14.0/usb1" / name;
        fs::create_directories(folder);
        write_file(folder / "idVendor", vid + "\n");
        write_file(folder / "idProduct", pid + "\n");
        if (!serial.empty()) {
            write_file(folder / "serial", serial + "\n");
        }
        return folder;
    }

    // A tty whose device is `device` on `bus`; `tty_parent` is where the kernel puts the tty folder.
    void tty(const std::string& name, const fs::path& device, const std::string& bus,
             const fs::path& tty_parent, bool with_node = true) {
        fs::create_directories(device);
        if (!fs::exists(device / "subsystem")) {
            fs::create_directory_symlink(m_temp / "sys/bus" / bus, device / "subsystem");
        }
        const fs::path tty_folder = tty_parent / "tty" / name;
        fs::create_directories(tty_folder);
        fs::create_directory_symlink(device, tty_folder / "device");
        fs::create_directory_symlink(tty_folder, class_folder() / name);
        if (with_node) {
            write_file(device_folder() / name, "");
        }
    }

    // A serial-core port of the platform bus with the given UART type.
    void platform_uart(const std::string& name, const std::string& uart_type) {
        const fs::path device = m_temp / "sys/devices/platform/serial8250";
        tty(name, device, "platform", device);
        write_file(class_folder() / name / "type", uart_type + "\n");
    }

    // A tty without a device (virtual consoles, pseudo-terminal masters).
    void virtual_tty(const std::string& name) {
        const fs::path folder = m_temp / "sys/devices/virtual/tty" / name;
        fs::create_directories(folder);
        fs::create_directory_symlink(folder, class_folder() / name);
        write_file(device_folder() / name, "");
    }

private:
    TempDir m_temp;
};

TEST(PortEnumeration, ReadsUsbIdentityOfConvertersAndAcmDevices) {
    RecordedSysfs sysfs;
    const fs::path ch340 = sysfs.usb_device("1-2", "1a86", "7523", "");
    sysfs.tty("ttyUSB0", ch340 / "1-2:1.0/ttyUSB0", "usb-serial", ch340 / "1-2:1.0/ttyUSB0");
    const fs::path uno = sysfs.usb_device("1-1", "2341", "0043", "95530343834351A0B1E1");
    sysfs.tty("ttyACM0", uno / "1-1:1.0", "usb", uno / "1-1:1.0");
    sysfs.platform_uart("ttyS0", "4");

    const auto records = read_tty_records(sysfs.class_folder(), sysfs.device_folder());

    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], (TtyRecord{"ttyACM0", true, "usb", std::nullopt,
                                     UsbIdentity{"2341", "0043", "95530343834351A0B1E1"}}));
    EXPECT_EQ(records[1], (TtyRecord{"ttyS0", true, "platform", "4", std::nullopt}));
    EXPECT_EQ(records[2],
              (TtyRecord{"ttyUSB0", true, "usb-serial", std::nullopt, UsbIdentity{"1a86", "7523", ""}}));
}

TEST(PortEnumeration, UpperCaseHexIsLowered) {
    RecordedSysfs sysfs;
    const fs::path device = sysfs.usb_device("3-1", "2A03", "003D", "A1");
    sysfs.tty("ttyACM3", device / "3-1:1.0", "usb", device / "3-1:1.0");

    const auto records = read_tty_records(sysfs.class_folder(), sysfs.device_folder());

    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].usb, (UsbIdentity{"2a03", "003d", "A1"}));
}

TEST(PortEnumeration, ListsOnlyRealSerialDevicesWithNodes) {
    RecordedSysfs sysfs;
    const fs::path uno = sysfs.usb_device("1-1", "2341", "0043", "SN");
    sysfs.tty("ttyACM0", uno / "1-1:1.0", "usb", uno / "1-1:1.0");
    const fs::path gone = sysfs.usb_device("1-4", "2341", "8036", "");
    sysfs.tty("ttyACM1", gone / "1-4:1.0", "usb", gone / "1-4:1.0", false);  // node already removed
    sysfs.platform_uart("ttyS0", "4");
    sysfs.platform_uart("ttyS1", "0");  // reserved line without a UART
    sysfs.virtual_tty("tty0");
    sysfs.virtual_tty("ptmx");

    const auto records = read_tty_records(sysfs.class_folder(), sysfs.device_folder());
    const auto ports = serial_ports_from_records(records, sysfs.device_folder());

    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0],
              (SerialPort{(sysfs.device_folder() / "ttyACM0").string(), UsbIdentity{"2341", "0043", "SN"}}));
    EXPECT_EQ(ports[1], (SerialPort{(sysfs.device_folder() / "ttyS0").string(), std::nullopt}));
}

TEST(PortEnumeration, DecidesByNameNodeAndUart) {
    struct Case {
        TtyRecord record;
        bool listed;
    };
    const std::vector<Case> cases{
        {{"ttyUSB12", true, "usb-serial", std::nullopt, UsbIdentity{"0403", "6001", "X"}}, true},
        {{"ttyACM0", false, "usb", std::nullopt, UsbIdentity{"2341", "0043", ""}}, false},
        {{"ttyS3", true, "pnp", "4", std::nullopt}, true},
        {{"ttyS4", true, "platform", "0", std::nullopt}, false},
        {{"ttyS5", true, "platform", std::nullopt, std::nullopt}, false},
        {{"ttyAMA0", true, "amba", "83", std::nullopt}, true},
        {{"rfcomm0", true, std::nullopt, std::nullopt, std::nullopt}, true},
        {{"ttyUSB1000", true, "usb-serial", std::nullopt, std::nullopt}, false},
        {{"ttyUSB", true, "usb-serial", std::nullopt, std::nullopt}, false},
        {{"tty1", true, std::nullopt, std::nullopt, std::nullopt}, false},
        {{"ttyprintk", true, std::nullopt, std::nullopt, std::nullopt}, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.record.name);
        const auto ports = serial_ports_from_records(std::span(&item.record, 1), "/dev");
        EXPECT_EQ(ports.size(), item.listed ? 1u : 0u);
    }
}

// A pseudo-terminal that a session of a child has as its controlling terminal, as the user's shell has
// the terminal it runs in.
class SessionTerminal {
public:
    SessionTerminal() {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            const char taken = ::setsid() >= 0 && ::ioctl(pty.slave, TIOCSCTTY, 0) == 0 ? 'y' : 'n';
            if (::write(ready[1], &taken, 1) == 1) {
                ::pause();
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        char taken = 0;
        EXPECT_EQ(::read(ready[0], &taken, 1), 1);
        EXPECT_EQ(taken, 'y');
        ::close(ready[0]);
    }
    SessionTerminal(const SessionTerminal&) = delete;
    SessionTerminal& operator=(const SessionTerminal&) = delete;
    ~SessionTerminal() {
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, nullptr, 0);
    }

    zarn::testing::PtyPair pty;

private:
    pid_t m_child = -1;
};

// A port is what the system lists or the user added: a pseudo-terminal is none by itself (it may be the
// terminal the user types in), one the user added is, by its own path, a link to it or its device's path;
// what is no terminal device, a terminal that is no port, and a missing or relative path are refused, each
// saying which it is.
TEST(NamedSerialPort, TakesOnlyListedAndAddedPorts) {
    TempDir temp;
    zarn::testing::PtyPair simulator;
    zarn::testing::PtyPair terminal;
    fs::create_symlink(simulator.name(), temp.path() / "uno");
    fs::create_symlink(terminal.name(), temp.path() / "shell");
    write_file(temp.path() / "plain.txt", "x");
    const std::string link = (temp.path() / "uno").string();
    const std::string shell = (temp.path() / "shell").string();
    const std::vector<SerialPort> ports{{"/dev/null", std::nullopt}, {link, std::nullopt}};
    const SessionTerminal session;
    const struct {
        std::string path;
        std::string answer;
    } rows[] = {
        {link, link},
        {simulator.name(), simulator.name()},
        {"/dev/null", "/dev/null"},
        {terminal.name(), terminal.name() + " is a pseudo-terminal not yet added in the port menu"},
        {shell, shell + " is a pseudo-terminal not yet added in the port menu"},
        {session.pty.name(), session.pty.name() + " is a terminal in use by a program"},
        {"/dev/ptmx", "/dev/ptmx is not a serial port"},
        {"/dev/zero", "/dev/zero is not a serial port"},
        {"/dev/tty", "/dev/tty is not a serial port"},
        {(temp.path() / "plain.txt").string(), (temp.path() / "plain.txt").string() + " is not a serial port"},
        {temp.path().string(), temp.path().string() + " is not a serial port"},
        {(temp.path() / "gone").string(), "No serial port at " + (temp.path() / "gone").string()},
        {"uno", "uno is not a serial port"},
        {"-P/dev/ttyUSB0", "-P/dev/ttyUSB0 is not a serial port"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const auto checked = check_named_serial_port(row.path, ports);
        EXPECT_EQ(checked ? *checked : checked.error().message, row.answer);
    }
}

// What a user may add by its path: a pseudo-terminal no session runs in, also through a link, or a listed
// port; nothing else, and no terminal in use.
TEST(PortToAdd, TakesPseudoTerminalsAndListedPortsOnly) {
    TempDir temp;
    zarn::testing::PtyPair pty;
    SessionTerminal shell;
    fs::create_symlink(shell.pty.name(), temp.path() / "shell");
    const std::string shell_link = (temp.path() / "shell").string();
    fs::create_symlink(pty.name(), temp.path() / "uno");
    write_file(temp.path() / "plain.txt", "x");
    const std::vector<SerialPort> listed{{"/dev/null", std::nullopt}};
    const std::string link = (temp.path() / "uno").string();
    const struct {
        std::string path;
        std::string answer;
    } rows[] = {
        {pty.name(), pty.name()},
        {link, link},
        {"/dev/null", "/dev/null"},
        {"/dev/zero", "/dev/zero is not a serial port"},
        {"/dev/tty", "/dev/tty is not a serial port"},
        {(temp.path() / "plain.txt").string(), (temp.path() / "plain.txt").string() + " is not a serial port"},
        {(temp.path() / "gone").string(), "No serial port at " + (temp.path() / "gone").string()},
        {"uno", "uno is not a serial port"},
        {shell.pty.name(), shell.pty.name() + " is a terminal in use by a program"},
        {shell_link, shell_link + " is a terminal in use by a program"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const auto checked = check_port_to_add(row.path, listed);
        EXPECT_EQ(checked ? *checked : checked.error().message, row.answer);
    }
}

}  // namespace
}  // namespace zarn::platform::serial
