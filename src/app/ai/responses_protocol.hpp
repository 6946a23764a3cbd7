#pragma once

#include <optional>
#include <string>

#include "app/records/chat_exchange.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::ai {

// The Responses body for a finished chat-completions body; pure.
Result<json::Value> build_responses_request(const json::Object& chat_body,
                                            const std::optional<std::string>& reasoning_effort);

// The chat answer of a Responses result object.
Result<records::GlmChatResponse> parse_responses_result(const json::Value& result);

// "Responses: " and the detail of a result that did not complete.
std::string responses_failure_text(const json::Value& result);

}  // namespace zarn::app::ai
