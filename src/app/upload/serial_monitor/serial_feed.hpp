#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.hpp"

namespace zarn::app::upload {

// The most a monitor keeps for windows that fall behind; beyond it whole lines go, the oldest first.
inline constexpr std::size_t k_feed_backlog_bytes = 256 * 1024;
// The most one "serial-data" event carries.
inline constexpr std::size_t k_feed_batch_bytes = 32 * 1024;

// The event that tells the windows how many lines the monitor dropped before the batch that follows:
// {"floodedLines": n}.
inline constexpr std::string_view k_serial_flood_event = "serial-flood";

// Received bytes waiting for the windows, at most `bound` of them. What does not fit goes as whole
// lines (up to and including a line feed), the oldest first, and never the rest of a line whose start
// was already taken. Only a line longer than the bound is cut: its rest is skipped up to its line feed,
// which is kept when the line's start was taken, so that the next line starts a line of its own.
class LineBacklog {
public:
    explicit LineBacklog(std::size_t bound) : m_bound(bound) {}

    void append(std::span<const std::uint8_t> bytes);
    // Up to `most` bytes from the front, in port order.
    std::vector<std::uint8_t> take(std::size_t most);
    // Lines dropped since the last call.
    std::uint64_t take_dropped() { return std::exchange(m_dropped, 0); }
    std::size_t size() const { return m_bytes.size(); }

private:
    void trim();

    std::size_t m_bound;
    std::vector<std::uint8_t> m_bytes;
    // The first byte continues a line whose start was taken already.
    bool m_head_continues = false;
    // Input is dropped up to the next line feed; `m_keep_skipped_end` keeps that line feed.
    bool m_skipping = false;
    bool m_keep_skipped_end = false;
    std::uint64_t m_dropped = 0;
};

// Pushes an event to every window; `written` runs once every window's socket took it.
using EmitPacedEvent =
    std::function<void(std::string_view event, json::Value payload, std::function<void()> written)>;
using EmitEvent = std::function<void(std::string_view event, json::Value payload)>;

// How the monitor reaches the windows: paced "serial-data" batches, and plain events.
struct MonitorEvents {
    EmitEvent emit;
    EmitPacedEvent emit_paced;
};

// One monitor's path to the windows: a single "serial-data" batch (a JSON array of byte values, at most
// `k_feed_batch_bytes`) on its way at a time, and what arrives meanwhile in a `LineBacklog` of
// `k_feed_backlog_bytes`, so that a page that falls behind costs lines, never the core's memory. A batch
// that follows dropped lines comes after a `k_serial_flood_event` with their count.
class SerialFeed : public std::enable_shared_from_this<SerialFeed> {
public:
    explicit SerialFeed(MonitorEvents events) : m_events(std::move(events)) {}

    // A chunk the reader received; any thread.
    void push(std::span<const std::uint8_t> chunk);

private:
    struct Next {
        std::uint64_t dropped = 0;
        std::vector<std::uint8_t> batch;
    };
    // Takes the next batch unless one is on its way; under `m_mutex`.
    Next take_next();
    void deliver(Next next);
    void written();

    MonitorEvents m_events;
    std::mutex m_mutex;
    LineBacklog m_backlog{k_feed_backlog_bytes};
    bool m_in_flight = false;
};

}  // namespace zarn::app::upload
