/*
 * Declares the command bodies for AI-drafted library candidates and the messages with which they
 * refuse a call. Each message is sent to the caller as the error itself, a plain JSON string
 * without a code, so changing a text changes what the caller sees.
 */
#pragma once

#include <functional>

#include "app/ai/library_candidates/candidate_registry.hpp"
#include "app/dispatch/command_bodies.hpp"

namespace zarn::app::ai::library_candidates {

// Also the answer to an empty core version.
inline constexpr std::string_view k_source_identity_mismatch = "Library compile source identity mismatch";
inline constexpr std::string_view k_library_id_exists =
    "库标识已经存在，未覆盖；请新建制作任务，已有库升级请使用库管理器";
inline constexpr std::string_view k_too_many_candidates = "待处理库过多，请关闭旧候选或重启后重试";
inline constexpr std::string_view k_compile_still_running = "Library compile is still running";
inline constexpr std::string_view k_authorization_expired = "Library authorization expired";
inline constexpr std::string_view k_not_installable = "库尚未通过编译或正在安装";
inline constexpr std::string_view k_same_library_exists = "同名库已经存在，未覆盖";
// Covers a finish without an install as well as a second confirmation, when the pending record is
// already gone.
inline constexpr std::string_view k_not_awaiting_activation = "Library is not awaiting activation";
inline constexpr std::string_view k_installed_content_changed = "Installed library content changed";
inline constexpr std::string_view k_export_session_expired = "Library export session expired";
inline constexpr std::string_view k_not_verified = "Library not verified";
// Given for an extension other than ".zip", for a destination that exists, and for one taken while
// the export was being written.
inline constexpr std::string_view k_export_destination_taken = "请选择尚不存在的 ZIP 文件名";

// The bodies of the candidate commands over `registry`, which outlives them. `libraries_changed`
// empties the library resolution caches after an install or a finish.
dispatch::CommandBodies library_candidate_command_bodies(AiLibraryRegistry& registry,
                                                         std::function<void()> libraries_changed);

}  // namespace zarn::app::ai::library_candidates
