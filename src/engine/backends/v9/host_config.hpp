#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/documents/backend_config.hpp"
#include "engine/fqbn/board_target.hpp"

namespace zarn::engine::backends::v9 {

// Whether the engine may build `board`: only the AVR and ESP32 families qualify, through an entry
// that is their family pattern ("arduino:avr:*", "esp32:esp32:*") or the whole FQBN byte for byte.
// Malformed options (empty, repeated keys) never qualify.
bool is_v9_fqbn_allowed(const std::vector<std::string>& allowed, const fqbn::BoardTarget& board);

// The configuration turns the build back to the ordinary routes; the line says why.
struct V9Decline {
    std::string log_line;
};

// Whether the configuration lets the engine take a build of `board`: a decline, nothing (go on), or a
// failure of the compile. A disabled configuration declines before its versions are compared.
Result<std::optional<V9Decline>> check_v9_host_config(const documents::native_graph_backend::Config& config,
                                                      const fqbn::BoardTarget& board);

}  // namespace zarn::engine::backends::v9
