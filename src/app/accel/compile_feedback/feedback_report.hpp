#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/accel/compile_feedback/feedback_state.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

// The part of a stored build log that may leave the machine: its tagged status lines, cleaned of
// paths, quoted text, secrets, tokens, URLs and network addresses, with a few facts of the run and
// the machine; and the preview of it.
namespace zarn::app::accel {

inline constexpr std::size_t k_feedback_line_max_chars = 4096;
inline constexpr std::size_t k_feedback_kept_lines_max_bytes = 245'760;
inline constexpr std::size_t k_feedback_fqbn_max_chars = 512;

inline constexpr std::string_view k_feedback_state_unavailable = "日志状态暂不可用";
inline constexpr std::string_view k_feedback_preview_missing =
    "本次编译日志不可提交：构建尚未结束、未启动，或已过期。可以复制输出日志。";

// The text without characters below 32 (TAB kept) and from 127 to 159, cut after `limit` kept
// characters. Ill-formed UTF-8 becomes U+FFFD.
std::string strip_control_chars_limited(std::string_view text, std::size_t limit);

// Only ASCII letters, digits and "_:,=.+-", cut after `limit` kept characters.
std::string sanitize_log_chars_limited(std::string_view text, std::size_t limit);

// The record's report as compact JSON, built on first use and the same text ever after. For a record
// no other thread reaches; stored records go through `fixed_feedback_report`.
const std::string& redact_feedback_log(FeedbackRecord& record);

// The report of the stored record of `run_id`, the same text ever after. A first report is built from
// a copy of the record outside the store's lock (a large log takes a while and must not hold up the
// store), and the first one stored wins. `missing` is the error when there is no such record.
Result<std::string> fixed_feedback_report(FeedbackState& state, std::string_view run_id,
                                          std::string_view missing);

// {"receipt": <receipt or null>, "report": <text>, "submitting": <flag>} for the record of `run_id`.
Result<json::Value> preview_compile_feedback(FeedbackState& state, std::string_view run_id);

}  // namespace zarn::app::accel
