#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/build_services/cli_output_analyser.hpp"

namespace zarn::engine::build_services {

// Joins the kept head and tail of a log whose middle was dropped.
inline constexpr std::string_view LOG_TRUNCATION_MARKER =
    "\n[ZARN LOG TRUNCATED: middle output omitted; live stream was not affected]\n";

// The kept copy of a build's log within a byte budget: the first bytes, then the most recent ones, joined
// by the marker once bytes between them were dropped. Cuts fall on UTF-8 character boundaries; head,
// marker and tail together never exceed `limit`. Not thread-safe; a caller appending from several
// threads guards it.
struct BoundedBuildLog {
    std::string head;
    std::string tail;
    std::uint64_t limit = 0;
    std::uint64_t head_cap = 0;
    std::uint64_t tail_cap = 0;
    std::uint64_t seen_bytes = 0;
    // Set by callers that merge logs already cut once: keeps the head closed and the marker shown.
    bool middle_omitted = false;
};

// `limit` must be at least the marker's length.
BoundedBuildLog new_bounded_build_log(std::uint64_t limit, std::uint64_t head_share);

void append_bounded_log(BoundedBuildLog& log, std::string_view text);

// Appends the text, then a line feed.
void append_bounded_log_line(BoundedBuildLog& log, std::string_view text);

std::string render_bounded_log(const BoundedBuildLog& log);

// Bytes were dropped from the middle: the rendered log carries the truncation marker.
bool shows_marker(const BoundedBuildLog& log);

// Appends one chunk of a tool's output: decoded as UTF-8 (invalid sequences become U+FFFD), its lines
// fed to the output analyser, then a line feed when the chunk did not end with one. An empty chunk
// changes nothing.
void append_build_log_chunk(BoundedBuildLog& log, CliOutputAnalyser& analyser, std::string_view bytes);

// Renders and releases the log's buffers.
std::string take_bounded_log(BoundedBuildLog&& log);

}  // namespace zarn::engine::build_services
