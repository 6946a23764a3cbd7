#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform::serial {

enum class UploadPortWait { none, wait };

// How long a board that restarted into its bootloader is waited for, as the Arduino CLI waits.
inline constexpr std::chrono::seconds k_upload_port_wait{10};

// The first port of `now` that `last` did not have: where a board that restarted into its bootloader
// shows up (also under its old name, once that name had gone).
std::optional<std::string> first_new_port(std::span<const std::string> last,
                                          std::span<const std::string> now);

// Where the wait for the bootloader's port looks: the port addresses as the caller lists them (the
// system's ports for the CLI; those and the ones the user added for the app), how long it waits, and
// what ends the wait early (none: nothing).
struct UploadPortSearch {
    std::function<std::vector<std::string>()> addresses;
    std::chrono::steady_clock::duration wait = k_upload_port_wait;
    std::function<bool()> stopped = {};
};

// progress: the steps the real CLI prints when verbose; problem: a touch that failed, always said.
enum class ResetLineKind { progress, problem };
using ResetLines = std::function<void(ResetLineKind, std::string_view)>;

// Restarts a board with native USB into its bootloader by the 1200-baud touch and, when asked, waits for
// its bootloader's port. Answers the port to upload to: the new one, else `port`.
std::string reset_into_bootloader(const std::string& port, UploadPortWait wait,
                                  const UploadPortSearch& search, const ResetLines& lines);

}  // namespace zarn::platform::serial
