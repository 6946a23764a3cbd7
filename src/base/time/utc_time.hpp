#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::time {

// A moment in UTC with nanosecond resolution (years 1678 to 2261).
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// ISO 8601 UTC text of a moment: "2026-12-16T19:49:16Z", with a fractional second of 3, 6 or 9
// digits when the moment has one ("...16.250Z", "...16.000001Z").
std::string format_utc_iso8601(std::chrono::system_clock::time_point moment);

// RFC 3339 UTC text with exactly three fraction digits (truncated) and "Z":
// "2024-05-01T09:07:03.120Z". Texts of this form sort chronologically byte by byte.
std::string format_utc_rfc3339_millis(std::chrono::system_clock::time_point moment);

// RFC 3339 UTC text with the offset written "+00:00" and a fraction of 0, 3, 6 or 9 digits, the
// fewest that show the moment exactly: "2026-12-16T19:49:16+00:00", "...16.250+00:00".
std::string format_utc_rfc3339_offset(std::chrono::system_clock::time_point moment);

// Parses an RFC 3339 date-time: "YYYY-MM-DD", "T", "t" or a blank, "HH:MM:SS", an optional fraction
// (digits beyond the ninth are ignored), then "Z", "z" or an offset "+HH:MM"/"-HH:MM". A leap
// second (":60") counts as the first instant of the next minute. The error is the reason:
// "input is out of range", "input contains invalid characters", "premature end of input",
// "trailing input" or "no possible date and time matching input" (such as February 30).
Result<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace zarn::time
