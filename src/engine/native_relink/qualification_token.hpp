#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::engine::native_relink {

// The NativeRelink qualification token: the value of ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN
// at first use when it is exactly 64 characters 0-9 or a-f; absent otherwise. Never logged.
const std::optional<std::string>& qualification_token();

// The token rule on its own: `value` is the variable's raw value, null when unset.
std::optional<std::string> parse_qualification_token(const char* value);

// Whether a caller's token is exactly the process's token, 64 characters 0-9 or a-f. All 64
// characters are compared whatever they hold, so the time taken says nothing about the token.
bool qualification_token_matches(std::string_view given, const std::optional<std::string>& process_token);

}  // namespace zarn::engine::native_relink
