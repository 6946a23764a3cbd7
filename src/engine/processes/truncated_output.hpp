#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/build_services/output_capture.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::engine::processes {

// Joins the kept head and tail of a child's output whose middle was dropped.
inline constexpr std::string_view PROCESS_OUTPUT_TRUNCATION_MARKER =
    "\n[ZARN PROCESS OUTPUT TRUNCATED: middle bytes omitted]\n";

// Output budgets of the Arduino CLI runs of package operations.
inline constexpr std::size_t k_stdout_budget = 8'388'608;
inline constexpr std::size_t k_library_search_stdout_budget = 33'554'432;
inline constexpr std::size_t k_stderr_budget = 2'097'152;

// The retained part of one output stream: about a quarter of the budget from its start, the rest from
// its end. The finished text, marker included, never exceeds the budget.
using TruncatedOutputBuffer = engine::build_services::OutputCapture;

// `max_bytes` must be at least the marker's length.
TruncatedOutputBuffer new_truncated_output_buffer(std::size_t max_bytes);

void append_truncated_output(TruncatedOutputBuffer& buffer, std::string_view chunk);

// Head then tail, with the marker between them when bytes were dropped.
std::string finish_truncated_output(TruncatedOutputBuffer&& buffer);

// Reads a child's pipe to its end, keeping at most `max_bytes`; the pipe is closed in every case. A read
// error discards what was captured.
Result<std::string> read_process_output_truncated(platform::fs::Fd pipe, std::size_t max_bytes);

}  // namespace zarn::engine::processes
