#pragma once

#include <string_view>

#include "base/error/error.hpp"
#include "platform/http/curl_api.hpp"

namespace zarn::platform::http {

// A setting for test instances only. When it names a file, every transfer to anything but this
// machine's loopback is refused before it connects (also after a redirect or through a proxy) and the
// host or address it tried is appended to that file as one line, so a test can fail on any attempt to
// reach another machine. Unset, transfers are unchanged.
inline constexpr std::string_view k_loopback_only_setting = "ZARN_TEST_LOOPBACK_ONLY";

// Applies the setting to one transfer of `url` on `handle`: the refusal names the host.
Result<void> enforce_loopback_only(const Curl& api, CURL* handle, std::string_view url);

}  // namespace zarn::platform::http
