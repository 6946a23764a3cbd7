#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/json/value.hpp"

namespace zarn::app::forge {

// The digests of the two immutable segments of an ESP32 application image, as the artifact record's
// witness states them for an image of `byte_length` bytes; nothing unless the witness describes exactly
// the image layout with its ELF digest field at 0xb0.
std::optional<std::pair<std::string, std::string>> read_payload_equivalence_witness(
    const json::Value& artifact, std::uint64_t byte_length);

}  // namespace zarn::app::forge
