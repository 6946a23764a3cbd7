#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/dispatch/command_bodies.hpp"
#include "app/dispatch/command_context.hpp"
#include "app/records/compile_acceleration.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "platform/http/http_stream.hpp"

// Sending a stored build's feedback report to the compile feedback service: a challenge, a small
// proof of work on it, then the report; the service's receipt is kept with the build's record.
namespace zarn::app::accel {

// Overrides the service's base address; plain http is accepted only for a loopback host.
inline constexpr std::string_view k_feedback_base_url_setting = "ZARN_COMPILE_FEEDBACK_BASE_URL";
inline constexpr std::string_view k_feedback_default_base_url =
    "https://feedback.zarnlab.cn/zarn-feedback/v1";
inline constexpr std::string_view k_feedback_installation_id_file = "feedback-installation-id";
inline constexpr std::size_t k_feedback_answer_max_bytes = 8192;
inline constexpr std::size_t k_feedback_ticket_max_bytes = 2048;
inline constexpr std::uint64_t k_feedback_min_difficulty = 12;
inline constexpr std::uint64_t k_feedback_max_difficulty = 22;

inline constexpr std::string_view k_feedback_expired = "本次编译日志已过期";
inline constexpr std::string_view k_feedback_in_flight = "本次编译日志正在提交，请勿重复点击";
inline constexpr std::string_view k_feedback_client_failed = "无法创建 HTTPS 连接";
inline constexpr std::string_view k_feedback_challenge_unreachable =
    "无法连接日志服务器，请检查网络后重试；本次日志尚未标记为已提交。";
inline constexpr std::string_view k_feedback_ticket_missing = "缺少日志校验凭据";
inline constexpr std::string_view k_feedback_difficulty_missing = "缺少日志校验参数";
inline constexpr std::string_view k_feedback_difficulty_abnormal = "日志校验难度异常";
inline constexpr std::string_view k_feedback_report_unconfirmed =
    "未收到服务器确认；可重试查询，本次编译不会重复保存。";
inline constexpr std::string_view k_feedback_answer_too_large = "日志服务响应异常";
inline constexpr std::string_view k_feedback_answer_unreadable = "读取日志服务响应失败";
inline constexpr std::string_view k_feedback_answer_not_json = "日志服务响应格式错误";
inline constexpr std::string_view k_feedback_status_409 = "本次编译已提交，服务器拒绝修改或重复保存。";
inline constexpr std::string_view k_feedback_status_413 = "日志超过服务器大小限制，请使用复制日志。";
inline constexpr std::string_view k_feedback_status_429 =
    "提交较频繁，请一小时后重试；已提交的编译不会重复保存。";
inline constexpr std::string_view k_feedback_status_503 = "日志服务暂不可用或存储已满，请稍后重试。";
inline constexpr std::string_view k_feedback_status_other = "日志服务尚未就绪或请求被拒绝，请稍后重试。";
inline constexpr std::string_view k_feedback_receipt_invalid = "日志回执无效";
inline constexpr std::string_view k_feedback_receipt_mismatch = "日志回执身份不匹配";
inline constexpr std::string_view k_feedback_challenge_invalid = "日志服务校验要求异常";
inline constexpr std::string_view k_feedback_work_timeout = "防滥用校验超时，请稍后重试";
inline constexpr std::string_view k_feedback_settings_unreadable = "无法读取本机反馈设置";
inline constexpr std::string_view k_feedback_settings_uncreatable = "无法建立本机反馈设置";
inline constexpr std::string_view k_feedback_installation_id_damaged = "本机反馈标识损坏，请联系 Zarn LAB";
inline constexpr std::string_view k_feedback_settings_unsaved = "无法保存本机反馈设置";

// The installation's id from "feedback-installation-id" in the desktop data root, created once with
// a new version-4 UUID. A file that holds anything but a UUID is reported and left as it is.
Result<std::string> load_feedback_installation_id(const dispatch::PathResolver& desktop_data_root);

// The first nonce for which SHA-256 of "<ticket>:<nonce>" begins with `difficulty` zero bits. Gives
// up after 10 seconds by `now`.
Result<std::uint64_t> solve_feedback_challenge(
    std::string_view ticket, std::uint64_t difficulty,
    const std::function<std::chrono::steady_clock::time_point()>& now = std::chrono::steady_clock::now);

// The answer whose head arrived, judged by its status: a 2xx body of at most 8192 bytes as JSON, or
// the user's text for the status.
Result<json::Value> describe_feedback_http_status(platform::http::HttpStream& response);

// Sends the report of the run's stored build (once) and answers the service's receipt.
Result<records::Receipt> submit_compile_feedback(const dispatch::CommandContext& app,
                                                 std::string_view run_id);

// "preview_compile_feedback" and "submit_compile_feedback".
const dispatch::CommandBodies& feedback_command_bodies();

}  // namespace zarn::app::accel
