/*
 * Restarts a board through a touch of its serial port, then polls the list of ports until one
 * appears that the previous poll did not show. Every outcome yields a port name, with the original
 * port as the fallback; problems go only to the line callback.
 */
#include "platform/serial/bootloader_port.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "platform/serial/port_touch.hpp"

namespace zarn::platform::serial {

namespace {

constexpr std::chrono::milliseconds k_port_poll{250};

}  // namespace

std::optional<std::string> first_new_port(std::span<const std::string> last,
                                          std::span<const std::string> now) {
    for (const std::string& port : now) {
        if (std::ranges::find(last, port) == last.end()) {
            return port;
        }
    }
    return std::nullopt;
}

std::string reset_into_bootloader(const std::string& port, UploadPortWait wait,
                                  const UploadPortSearch& search, const ResetLines& lines) {
    // Taken before the touch, so that a port appearing right after it counts as new.
    std::vector<std::string> last = search.addresses();
    lines(ResetLineKind::progress, fmt::format("Performing 1200-bps touch reset on serial port {}", port));
    if (auto touched = touch_port_at_1200_bps(port); !touched) {
        lines(ResetLineKind::problem, fmt::format("Cannot perform port reset: {}", touched.error().message));
    }
    if (wait == UploadPortWait::none) {
        return port;
    }
    lines(ResetLineKind::progress, "Waiting for upload port...");
    const auto deadline = std::chrono::steady_clock::now() + search.wait;
    while (std::chrono::steady_clock::now() < deadline && !(search.stopped && search.stopped())) {
        std::vector<std::string> now = search.addresses();
        if (auto found = first_new_port(last, now)) {
            lines(ResetLineKind::progress, fmt::format("Upload port found on {}", *found));
            return *found;
        }
        // Comparing with the latest list lets a returning name count: from {A, B} to {B} finds
        // nothing, then {A, B} finds A.
        last = std::move(now);
        std::this_thread::sleep_for(k_port_poll);
    }
    // Reached by timeout and by an early stop alike.
    lines(ResetLineKind::progress, fmt::format("No upload port found, using {} as fallback", port));
    return port;
}

}  // namespace zarn::platform::serial
