#include "app/upload/serial_monitor/serial_feed.hpp"

#include <algorithm>

namespace zarn::app::upload {

namespace {

constexpr std::uint8_t k_line_feed = '\n';

json::Value byte_array(const std::vector<std::uint8_t>& bytes) {
    json::Array values;
    values.reserve(bytes.size());
    for (const std::uint8_t byte : bytes) {
        values.emplace_back(unsigned{byte});
    }
    return values;
}

}  // namespace

void LineBacklog::append(std::span<const std::uint8_t> bytes) {
    if (m_skipping) {
        const auto feed = std::ranges::find(bytes, k_line_feed);
        if (feed == bytes.end()) {
            return;
        }
        m_skipping = false;
        if (m_keep_skipped_end) {
            m_bytes.push_back(k_line_feed);
        }
        bytes = {feed + 1, bytes.end()};
    }
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    trim();
}

// One cut per overflow, found by searching: dropping line by line would move the backlog once per line.
void LineBacklog::trim() {
    if (m_bytes.size() <= m_bound) {
        return;
    }
    std::size_t start = 0;
    if (m_head_continues) {
        const auto feed = std::ranges::find(m_bytes, k_line_feed);
        if (feed == m_bytes.end()) {
            m_bytes.clear();
            m_skipping = true;
            m_keep_skipped_end = true;
            ++m_dropped;
            return;
        }
        start = static_cast<std::size_t>(feed - m_bytes.begin()) + 1;
        if (start > m_bound) {
            // The rest of a taken line is itself longer than the bound: only its line feed stays.
            m_bytes.erase(m_bytes.begin(), feed);
            ++m_dropped;
            start = 1;
            if (m_bytes.size() <= m_bound) {
                return;
            }
        }
    }
    // Now start <= bound, so the cut is within the backlog.
    const auto from = m_bytes.begin() + static_cast<std::ptrdiff_t>(start);
    const std::size_t reach = start + (m_bytes.size() - m_bound);
    const auto feed = std::find(m_bytes.begin() + static_cast<std::ptrdiff_t>(reach - 1), m_bytes.end(), k_line_feed);
    if (feed == m_bytes.end()) {
        // No line ends far enough in: the newest line is still arriving and too long to keep. It goes
        // first, then as many of the oldest lines as still do not fit.
        const auto last_feed = std::find(std::make_reverse_iterator(m_bytes.end()),
                                         std::make_reverse_iterator(from), k_line_feed);
        m_bytes.erase(last_feed.base(), m_bytes.end());
        m_skipping = true;
        m_keep_skipped_end = false;
        ++m_dropped;
        trim();
    } else {
        m_dropped += static_cast<std::uint64_t>(std::count(from, feed + 1, k_line_feed));
        m_bytes.erase(from, feed + 1);
    }
}

std::vector<std::uint8_t> LineBacklog::take(std::size_t most) {
    const auto end = m_bytes.begin() + static_cast<std::ptrdiff_t>(std::min(most, m_bytes.size()));
    std::vector<std::uint8_t> taken(m_bytes.begin(), end);
    m_bytes.erase(m_bytes.begin(), end);
    if (!taken.empty()) {
        m_head_continues = taken.back() != k_line_feed;
    }
    return taken;
}

void SerialFeed::push(std::span<const std::uint8_t> chunk) {
    Next next;
    {
        const std::lock_guard lock(m_mutex);
        m_backlog.append(chunk);
        next = take_next();
    }
    deliver(std::move(next));
}

SerialFeed::Next SerialFeed::take_next() {
    if (m_in_flight) {
        return {};
    }
    Next next{m_backlog.take_dropped(), m_backlog.take(k_feed_batch_bytes)};
    m_in_flight = !next.batch.empty();
    return next;
}

// Outside the lock: a sink without windows reports the batch written at once, from inside the call.
void SerialFeed::deliver(Next next) {
    if (next.dropped > 0) {
        json::Object counters;
        counters.set("floodedLines", json::Value{next.dropped});
        m_events.emit(k_serial_flood_event, std::move(counters));
    }
    if (next.batch.empty()) {
        return;
    }
    m_events.emit_paced("serial-data", byte_array(next.batch), [weak = weak_from_this()] {
        if (const auto feed = weak.lock()) {
            feed->written();
        }
    });
}

void SerialFeed::written() {
    Next next;
    {
        const std::lock_guard lock(m_mutex);
        m_in_flight = false;
        next = take_next();
    }
    deliver(std::move(next));
}

}  // namespace zarn::app::upload
