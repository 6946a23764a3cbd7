#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/cancel_registry.hpp"
#include "app/ai/chat_body.hpp"
#include "app/records/chat_exchange.hpp"
#include "app/records/chat_request.hpp"
#include "platform/http/http_stream.hpp"

namespace zarn::app::ai {

// Where the "agent-llm-delta" events of a streamed chat go.
using DeltaSink = std::function<void(const records::AgentLlmDeltaPayload&)>;

// Asks the service once and returns the whole answer; cannot be cancelled.
Result<records::GlmChatResponse> chat_with_glm(const records::GlmChatRequest& request,
                                               const ChatEnvironment& environment);

// Asks the service with streaming on, passing the answer on piece by piece while it arrives; a
// cancel request for the run id ends it.
Result<records::GlmChatResponse> chat_with_glm_stream(const records::GlmChatRequest& request,
                                                      const ChatEnvironment& environment,
                                                      AgentLlmCancelState& cancel_state,
                                                      const DeltaSink& emit);

// The whole body below `cap` bytes; invalid UTF-8 becomes U+FFFD.
Result<std::string> read_bounded_response_body(platform::http::HttpStream& stream, std::string_view label,
                                               std::uint64_t cap);

// The model ids a service offers, sorted and without repeats.
Result<std::vector<std::string>> ai_list_models(std::string_view base_url, std::string_view api_key);

}  // namespace zarn::app::ai
