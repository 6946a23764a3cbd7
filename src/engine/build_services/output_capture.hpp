#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarn::engine::build_services {

// Per-stream safety limit of the managed runner and the share of it kept from the stream's start.
inline constexpr std::uint64_t k_managed_capture_limit = 2'097'152;
inline constexpr std::uint64_t k_managed_capture_head_share = 262'144;

// Bounded byte capture of one output stream: its first bytes and its most recent bytes. Unlike the
// build log it never inserts a marker; `is_capture_complete` tells whether anything was dropped.
struct OutputCapture {
    std::string head;
    std::string tail;
    std::uint64_t head_cap = 0;
    std::uint64_t tail_cap = 0;
    std::uint64_t seen_bytes = 0;
};

OutputCapture new_output_capture(std::uint64_t limit, std::uint64_t head_share);

void push_bounded_output_bytes(OutputCapture& capture, std::string_view bytes);

// True when head followed by tail is the whole stream.
bool is_capture_complete(const OutputCapture& capture);

// The last `count` bytes of the tail (the whole tail when shorter) as text, invalid UTF-8 replaced.
std::string capture_tail_text(const OutputCapture& capture, std::uint64_t count);

// Head followed by tail.
std::string capture_into_bytes(OutputCapture&& capture);

}  // namespace zarn::engine::build_services
