#pragma once

#include <optional>
#include <string>

namespace zarn::engine::native_relink {

// The NativeRelink qualification token: the value of ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN
// at first use when it is exactly 64 characters 0-9 or a-f; absent otherwise. Never logged.
const std::optional<std::string>& qualification_token();

// The token rule on its own: `value` is the variable's raw value, null when unset.
std::optional<std::string> parse_qualification_token(const char* value);

}  // namespace zarn::engine::native_relink
