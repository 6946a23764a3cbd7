#pragma once

#include <cstdint>
#include <string_view>

#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::arduino_client::boards {

// What a finished "board details --format json" run means: for a non-zero exit, its standard error
// (invalid UTF-8 replaced, neither trimmed nor prefixed) as the error; otherwise its standard output
// read as JSON, or "Arduino CLI returned invalid board details JSON: <reader error>".
Result<json::Value> board_details_from_output(std::uint32_t exit_code, std::string_view stdout_bytes,
                                              std::string_view stderr_bytes);

}  // namespace zarn::arduino_client::boards
