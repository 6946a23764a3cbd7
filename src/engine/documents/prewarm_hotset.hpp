#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

// The prewarm hotset ("prewarm_hotset_v2.json" in the data root's `state` folder): recent
// compiles and uploads per board. Unknown keys are skipped.
namespace zarn::engine::documents {

inline constexpr std::string_view k_prewarm_hotset_file_name = "prewarm_hotset_v2.json";
inline constexpr std::uint32_t k_prewarm_hotset_version = 2;

struct HotsetEvent {
    json::uint128 ts_ms = 0;  // milliseconds since the Unix epoch
    std::string fqbn;
    std::optional<json::uint128> compile_ms;  // compiles only
    std::optional<bool> cache_hit;            // compiles only
    std::string source;                       // "compile", "upload", "restore_upload", or any text
    friend bool operator==(const HotsetEvent&, const HotsetEvent&) = default;
};

// Both members default, so `{}` and `[]` read as version 0 with no events.
struct HotsetState {
    std::uint32_t version = 0;
    std::vector<HotsetEvent> events;  // oldest first
    friend bool operator==(const HotsetState&, const HotsetState&) = default;
};

const json::Record<HotsetEvent>& json_record(json::Tag<HotsetEvent>);
const json::Record<HotsetState>& json_record(json::Tag<HotsetState>);

Result<HotsetState> deserialize_hotset_state(std::string_view text);

}  // namespace zarn::engine::documents
