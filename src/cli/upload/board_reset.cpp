/*
 * Restarts a board through its serial port and finds the port its bootloader appears on by
 * comparing one list of ports with the next. The list from before the touch is the first one
 * compared against, and each later list replaces it. If no new port shows up in time, the given
 * port is the answer, so the caller gets a port in every case.
 */
#include "cli/upload/board_reset.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/serial/port_enumeration.hpp"
#include "platform/serial/port_touch.hpp"

namespace zarn::cli {

namespace {

constexpr std::chrono::seconds k_port_wait{10};
constexpr std::chrono::milliseconds k_port_poll{250};

std::vector<std::string> port_addresses() {
    std::vector<std::string> addresses;
    for (const platform::serial::SerialPort& port : platform::serial::list_serial_ports()) {
        addresses.push_back(port.address);
    }
    return addresses;
}

void print_progress(bool verbose, const std::string& line) {
    if (verbose) {
        fmt::print("{}\n", line);
        // Flushed at once, since the wait that follows can take seconds and buffered text would
        // show up only afterwards.
        std::fflush(stdout);
    }
}

}  // namespace

std::optional<std::string> first_new_port(std::span<const std::string> last,
                                          std::span<const std::string> now) {
    // With `last` holding A and B and `now` holding A, C and D, the answer is C: the order of
    // `now` decides. An empty `last` makes the first port of `now` new.
    for (const std::string& port : now) {
        if (std::ranges::find(last, port) == last.end()) {
            return port;
        }
    }
    return std::nullopt;
}

std::string reset_into_bootloader(const std::string& port, UploadPortWait wait, bool verbose) {
    // Must be read before the touch, or a port that appears right after it would already count as
    // known.
    std::vector<std::string> last = port_addresses();
    print_progress(verbose, fmt::format("Performing 1200-bps touch reset on serial port {}", port));
    // A failed touch is printed even without `verbose` and doesn't end the function; the wait
    // still takes place if asked for.
    if (auto touched = platform::serial::touch_port_at_1200_bps(port); !touched) {
        fmt::print("Cannot perform port reset: {}\n", touched.error().message);
    }
    if (wait == UploadPortWait::none) {
        return port;
    }
    print_progress(verbose, "Waiting for upload port...");
    const auto deadline = std::chrono::steady_clock::now() + k_port_wait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<std::string> now = port_addresses();
        if (auto found = first_new_port(last, now)) {
            print_progress(verbose, fmt::format("Upload port found on {}", *found));
            return *found;
        }
        // Comparing with the latest list rather than the first lets a port return under its old
        // name: A, then nothing, then A again gives A. A port that goes and returns between two
        // polls isn't noticed.
        last = std::move(now);
        std::this_thread::sleep_for(k_port_poll);
    }
    print_progress(verbose, fmt::format("No upload port found, using {} as fallback", port));
    return port;
}

}  // namespace zarn::cli
