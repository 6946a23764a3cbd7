/*
 * Checks first_new_port against a table of earlier and current port lists: it has to name a port
 * that only the current list holds, or nothing.
 */
#include "platform/serial/bootloader_port.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zarn::platform::serial {
namespace {

using Ports = std::vector<std::string>;

TEST(BootloaderPort, FindsThePortTheBootloaderAppearsOn) {
    struct Case {
        const char* name;
        Ports last;
        Ports now;
        std::optional<std::string> found;
    };
    // Only the previous look counts: ttyACM0 is new when that look held just ttyS0, even if it was
    // there earlier. A port that went away is no find.
    const std::vector<Case> cases{
        {"nothing changed", {"/dev/ttyACM0", "/dev/ttyS0"}, {"/dev/ttyACM0", "/dev/ttyS0"}, std::nullopt},
        {"board still gone", {"/dev/ttyS0"}, {"/dev/ttyS0"}, std::nullopt},
        {"bootloader under a new name", {"/dev/ttyACM0"}, {"/dev/ttyACM0", "/dev/ttyACM1"}, "/dev/ttyACM1"},
        {"old name back after it had gone", {"/dev/ttyS0"}, {"/dev/ttyACM0", "/dev/ttyS0"}, "/dev/ttyACM0"},
        {"a port went away", {"/dev/ttyACM0", "/dev/ttyS0"}, {"/dev/ttyS0"}, std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(first_new_port(item.last, item.now), item.found);
    }
}

}  // namespace
}  // namespace zarn::platform::serial
