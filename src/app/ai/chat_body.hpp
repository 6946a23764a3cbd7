#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ai/provider.hpp"
#include "app/privacy/reader_marks.hpp"
#include "app/records/chat_request.hpp"
#include "base/json/value.hpp"

namespace zarn::app::ai {

enum class ChatMode { one_shot, streamed };

inline constexpr std::string_view k_continuation_marker = "__TOOL_CONTINUE__";

// One chat request ready to be sent. The key goes only into the Authorization header.
struct PreparedChatRequest {
    std::string endpoint;
    std::string api_key;
    std::string model;
    std::chrono::milliseconds timeout{0};
    WireProtocol protocol = WireProtocol::chat;
    bool continuation = false;
    std::size_t history_count = 0;
    json::Value body;
    std::string run_id;  // streamed mode only
};

// What a request is prepared against: the data root of the provider settings, the environment for
// keys and service hosts, and the language whose marks stand for what the redaction hid.
struct ChatEnvironment {
    std::filesystem::path data_root;
    dispatch::EnvironmentLookup environment;
    privacy::InterfaceLanguage reader = privacy::InterfaceLanguage::zh_cn;
};

// The request's endpoint, key, model, limits and body; in streamed mode also its run id. Logs the
// request line (never the key).
Result<PreparedChatRequest> build_chat_request(const records::GlmChatRequest& request, ChatMode mode,
                                               const ChatEnvironment& environment);

Result<json::Array> build_chat_history_messages(const std::vector<records::GlmHistoryMessage>& history,
                                                WireProtocol protocol);

Result<json::Value> build_user_content_parts(const std::string& text, const std::vector<std::string>& images);

// The check of one image data URL.
Result<void> check_image_data_url(std::string_view image);

Result<void> apply_reasoning_options(json::Object& body, const std::optional<std::string>& reasoning_protocol,
                                     const std::optional<std::string>& reasoning_effort,
                                     std::string_view base_url, const ServiceHosts& hosts);

// The POST of a prepared request: its headers and the compact body with sorted keys.
std::vector<std::string> chat_request_headers(const PreparedChatRequest& prepared);

}  // namespace zarn::app::ai
