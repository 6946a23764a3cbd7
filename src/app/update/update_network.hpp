#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/dispatch/command_context.hpp"
#include "platform/http/http_client.hpp"

namespace zarn::app::update {

// A GET of update traffic: the product's user agent, a 10-second connection limit, `timeout` for
// the whole request, no redirect followed.
platform::http::StreamRequest update_request(std::string url, std::chrono::seconds timeout);

// The causes of a failure, nearest first, without repeats, at most 8 joined with " → " and cut to
// 1600 characters; the failure's own message when it has no cause.
std::string format_error_chain(const platform::http::TransferFailure& failure);

// The hint shown with a network failure.
std::string_view classify_update_network_error(const platform::http::TransferFailure& failure);

// Records the failure in "last-network-error.json" of the updates folder (a failed write is
// ignored) and gives the message for the user: operation, hint and cause text.
std::string record_last_network_error(const dispatch::ApplicationPaths& paths, std::string_view operation,
                                      const platform::http::TransferFailure& failure);

}  // namespace zarn::app::update
