#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::arduino_client::boards {

// The member of the board details document that receives the catalog.
inline constexpr std::string_view k_pin_alias_catalog_member = "zarn_pin_alias_catalog";

// Size up to which pins_arduino.h is read.
inline constexpr std::uintmax_t k_max_pins_header_bytes = 524'288;

// The trimmed value of "key=value" in the details' "build_properties"; none when absent or empty.
std::optional<std::string> board_details_build_property(const json::Value& board_details,
                                                        std::string_view key);

// Finds the board's variant pins_arduino.h from the board details (build.variant below the installed
// platform's variants folder, every step resolved and kept inside its parent), reads it within 512 KiB,
// scans its provable pin aliases and stores the catalog in the details under "zarn_pin_alias_catalog".
// On failure the details stay without the member and the error names the failed step.
Result<void> build_core_pin_alias_catalog(json::Value& board_details, std::string_view fqbn);

}  // namespace zarn::arduino_client::boards
