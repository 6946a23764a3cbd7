#pragma once

#include <chrono>
#include <string>

namespace zarn::time {

// ISO 8601 UTC text of a moment: "2026-12-16T19:49:16Z", with a fractional second of 3, 6 or 9
// digits when the moment has one ("...16.250Z", "...16.000001Z").
std::string format_utc_iso8601(std::chrono::system_clock::time_point moment);

}  // namespace zarn::time
