#pragma once

#include <optional>
#include <span>
#include <string>

namespace zarn::cli {

enum class UploadPortWait { none, wait };

// The first port of `now` that `last` did not have: where a board that restarted into its bootloader
// shows up (also under its old name, once that name had gone).
std::optional<std::string> first_new_port(std::span<const std::string> last,
                                          std::span<const std::string> now);

// Restarts a board with native USB into its bootloader by the 1200-baud touch and, when asked, waits up
// to ten seconds for its bootloader's port. Answers the port to upload to: the new one, else `port`.
// Progress lines go to standard output when `verbose`, as the real CLI prints them.
std::string reset_into_bootloader(const std::string& port, UploadPortWait wait, bool verbose);

}  // namespace zarn::cli
