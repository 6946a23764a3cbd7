#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/compile/compile_command/compile_request.hpp"
#include "app/dispatch/arguments.hpp"
#include "app/projects/sources/project_sources.hpp"
#include "base/json/value.hpp"

// "compile_ai_candidate": the AI assistant's proof that a proposed sketch compiles for the selected board
// and Core, as an isolated foreground build with a compact answer (and, for an Uno or Nano, the HEX that
// the UI's behaviour check runs).
namespace zarn::app::compile {

inline constexpr std::string_view k_invalid_candidate_input = "Invalid candidate source or Core identity";
inline constexpr std::string_view k_candidate_artifacts_missing = "Candidate artifacts missing";
inline constexpr std::string_view k_candidate_incomplete_output =
    "Candidate compile returned no complete firmware output";
inline constexpr std::string_view k_candidate_hex_not_unique = "行为验证需要唯一的候选HEX产物";
inline constexpr std::string_view k_candidate_hex_too_large = "行为验证HEX超过容量上限";
inline constexpr std::string_view k_candidate_log_gap = "\n[候选日志过长，中段省略]\n";

inline constexpr std::size_t k_candidate_code_max_bytes = 8'388'608;
inline constexpr std::uintmax_t k_candidate_hex_max_bytes = 200'000;
// A longer log keeps this many characters of its head and of its tail.
inline constexpr std::size_t k_candidate_log_max_chars = 120'000;
inline constexpr std::size_t k_candidate_log_kept_chars = 60'000;

// "arduino:avr:uno" or "arduino:avr:nano" without options, or the Nano with exactly "cpu=atmega328" or
// "cpu=atmega328old": the boards the behaviour check simulates.
bool is_uno_or_nano_fqbn(const engine::fqbn::BoardTarget& board);

// The firmware object ({content, format, fqbn, sha256, sourceSha256}) of the one sketch HEX among the
// artifacts (lower-case "hex", not a boot loader variant), at most 200,000 bytes of UTF-8 text.
Result<json::Value> pick_candidate_hex(const json::Array& artifacts, std::string_view fqbn,
                                       std::string_view source_sha256);

// The log as the answer carries it: beyond 120,000 characters its head and tail around a gap marker.
std::string shorten_candidate_log(std::string_view log);

// Runs the command for arguments the command table has checked; the answer is compact sorted JSON text.
Result<std::string> compile_ai_candidate(dispatch::CommandContext& context, CompileServices& services,
                                         projects::ProjectSourceLock& sources,
                                         const dispatch::Arguments& arguments);

}  // namespace zarn::app::compile
