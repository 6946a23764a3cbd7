#pragma once

#include <filesystem>

#include "base/error/error.hpp"

namespace zarn::platform::serial {

// Opens the port at 1200 baud, drops DTR and closes it again: the signal that makes boards with native
// USB (Leonardo, Micro) restart into their bootloader. A port that has no modem lines (a pseudo-terminal)
// still gets its speed set.
Result<void> touch_port_at_1200_bps(const std::filesystem::path& port);

}  // namespace zarn::platform::serial
