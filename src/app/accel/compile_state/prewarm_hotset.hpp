#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/accel/compile_lock/compile_accel_state.hpp"
#include "engine/documents/prewarm_hotset.hpp"
#include "engine/fqbn/board_target.hpp"

// The prewarm hotset, state/"prewarm_hotset_v2.json": the boards recently compiled and uploaded, from
// which the prewarm picks what to warm. Every read and write holds the state's hotset lock.
namespace zarn::app::accel {

using engine::documents::HotsetState;

inline constexpr std::size_t k_hotset_events_kept = 2000;
inline constexpr json::uint128 k_hotset_max_age_ms = 2592000000;       // 30 days
inline constexpr json::uint128 k_hotset_recent_window_ms = 604800000;  // 7 days
// After a failed write, the event after it at which the write is tried again, unless a new board came first.
inline constexpr std::size_t k_hotset_retry_after_events = 64;
// The hotset's writes go through "<prefix><uuid>" beside it, in the compile state folder.
inline constexpr std::string_view k_hotset_temp_prefix = "prewarm_hotset_v2.json.tmp-";

// Milliseconds since 1970 now, 0 before it.
json::uint128 unix_millis_now();

// The stored state when it reads as version 2; otherwise version 2 without events. The caller holds
// the hotset lock.
HotsetState load_hotset_state(const std::filesystem::path& root);

// Appends one event of the board's normalised text, dropping events older than 30 days and all but the
// newest 2000 earlier ones. A board without a normalised text records nothing; a failed write is only
// logged, and while the file stays as it was its events wait in the state, the write tried again with the
// next board they lack or at the `k_hotset_retry_after_events`th event after the failed one.
void record_hotset_event(CompileAccelState& state, const std::filesystem::path& root,
                         const engine::fqbn::BoardTarget& board, std::optional<json::uint128> compile_ms,
                         std::optional<bool> cache_hit, std::string source,
                         json::uint128 now_ms = unix_millis_now());

// Up to `limit` distinct normalised boards, most recent first: the hotset's, then the compile metrics'.
std::vector<std::string> recent_hotset_boards(CompileAccelState& state, const std::filesystem::path& root,
                                              std::size_t limit);

// The one configured board most worth warming: most compiles in the last 7 days, then the latest, then
// the slowest, then the earliest configured. Boards without hotset events rank by the compile metrics.
std::vector<std::string> select_hotset_prewarm_boards(CompileAccelState& state,
                                                      const std::filesystem::path& root,
                                                      const std::vector<std::string>& configured,
                                                      json::uint128 now_ms = unix_millis_now());

}  // namespace zarn::app::accel
