/*
 * Keeps a build log within a byte budget by filling a head once and then letting a tail slide over
 * the newest bytes. Appending counts the bytes offered, gives the head what it has room for and
 * passes the rest to the tail, which sheds its oldest bytes. Rendering joins the two and decides
 * from the count whether the marker goes between them. Tool output takes one more step first: it
 * is decoded and shown to the analyser before it is stored.
 */
#include "engine/build_services/bounded_build_log.hpp"

#include <algorithm>
#include <cassert>
#include <limits>

#include "base/text/utf8.hpp"

namespace zarn::engine::build_services {

namespace {

// The first character start at or after `position` (the text's length when there is none).
std::size_t next_character_start(std::string_view text, std::size_t position) {
    while (position < text.size() && text::is_utf8_continuation(text[position])) {
        ++position;
    }
    return position;
}

}  // namespace

// Nothing records a drop when it happens; it shows as more bytes seen than are still held. Each
// byte offered must therefore be counted in `seen_bytes`, even one that is not kept.
bool shows_marker(const BoundedBuildLog& log) {
    return log.middle_omitted || log.seen_bytes > log.head.size() + log.tail.size();
}

BoundedBuildLog new_bounded_build_log(std::uint64_t limit, std::uint64_t head_share) {
    // Every caller passes a fixed budget; a smaller one is a programming error.
    assert(limit >= LOG_TRUNCATION_MARKER.size() && "bounded log limit must fit its truncation marker");
    // The assert vanishes in builds with NDEBUG, and the unsigned subtraction below would then
    // wrap to a huge room for a small limit.
    limit = std::max<std::uint64_t>(limit, LOG_TRUNCATION_MARKER.size());
    BoundedBuildLog log;
    log.limit = limit;
    // The marker's space is set aside from the start, so showing it later never breaks the limit.
    // With a limit of 83 and a head share of 3, the room is 8, the head gets 3 and the tail 5.
    const std::uint64_t room = limit - LOG_TRUNCATION_MARKER.size();
    log.head_cap = std::min(room, head_share);
    log.tail_cap = room - log.head_cap;
    return log;
}

void append_bounded_log(BoundedBuildLog& log, std::string_view text) {
    const std::uint64_t count = text.size();
    // Tests the remaining range before adding, because an unsigned sum would wrap to a small count
    // and hide the marker.
    log.seen_bytes = count > std::numeric_limits<std::uint64_t>::max() - log.seen_bytes
                         ? std::numeric_limits<std::uint64_t>::max()
                         : log.seen_bytes + count;
    if (!log.middle_omitted && log.head.size() < log.head_cap) {
        std::size_t taken = std::min<std::uint64_t>(log.head_cap - log.head.size(), text.size());
        // Only a real cut needs the step back, and the check also keeps `text[taken]` in range.
        // For a two-byte character with one byte of room, `taken` goes from 1 to 0.
        if (taken < text.size()) {
            while (taken > 0 && text::is_utf8_continuation(text[taken])) {
                --taken;
            }
        }
        log.head.append(text.substr(0, taken));
        text.remove_prefix(taken);
    }
    if (text.empty() || log.tail_cap == 0) {
        return;
    }
    // The new text fills the tail by itself, so the old tail goes entirely. With a tail cap of 5
    // and 8 bytes of text, the copy starts at byte 3, or later if that is inside a character.
    if (text.size() >= log.tail_cap) {
        log.tail.assign(text.substr(next_character_start(text, text.size() - log.tail_cap)));
        return;
    }
    // Cannot wrap, since the text is shorter than the cap here. The old tail is trimmed to at most
    // this many bytes, and may lose a few more to end on a character start.
    const std::uint64_t keep = log.tail_cap - text.size();
    if (log.tail.size() > keep) {
        log.tail.erase(0, next_character_start(log.tail, log.tail.size() - keep));
    }
    log.tail.append(text);
}

void append_bounded_log_line(BoundedBuildLog& log, std::string_view text) {
    append_bounded_log(log, text);
    append_bounded_log(log, "\n");
}

std::string render_bounded_log(const BoundedBuildLog& log) {
    const bool marker = shows_marker(log);
    std::string text;
    text.reserve(std::min<std::uint64_t>(
        log.limit, log.head.size() + (marker ? LOG_TRUNCATION_MARKER.size() : 0) + log.tail.size()));
    text += log.head;
    if (marker) {
        text += LOG_TRUNCATION_MARKER;
    }
    text += log.tail;
    return text;
}

// The counters stay as they were, so a log that had received bytes renders as the marker alone
// afterwards; start a new one instead of appending to it.
std::string take_bounded_log(BoundedBuildLog&& log) {
    std::string text = render_bounded_log(log);
    log.head = {};
    log.tail = {};
    return text;
}

void append_build_log_chunk(BoundedBuildLog& log, CliOutputAnalyser& analyser, std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    const std::string text = text::to_valid_utf8(bytes);
    // The analyser gets the whole chunk before the budget applies, so it also sees lines the kept
    // log later drops.
    parse_cli_output_lines(analyser, text);
    append_bounded_log(log, text);
    if (!text.ends_with('\n')) {
        append_bounded_log(log, "\n");
    }
}

}  // namespace zarn::engine::build_services
