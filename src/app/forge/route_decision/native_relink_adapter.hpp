#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "engine/fqbn/board_target.hpp"
#include "engine/fqbn/forge_board_text.hpp"

namespace zarn::app::forge {

enum class NativeRelinkMatch { prefix, board };

// One board or board family NativeRelink serves, with the artifact roles its A/B comparison applies.
struct NativeRelinkAdapter {
    NativeRelinkMatch match;
    std::string_view fqbn_pattern;
    std::string_view adapter_id;
    std::string_view family;
    std::string_view engine_contract_id;
    std::string_view artifact_equivalence_policy_id;
    std::span<const std::string_view> exact_roles;
    std::span<const std::string_view> witness_roles;
    std::span<const std::string_view> optional_roles;
    std::span<const std::string_view> excluded_roles;
    std::span<const std::string_view> bootloader_roles;
};

// The first adapter row whose pattern matches the board (a prefix row by the beginning of its base, a
// board row by the whole base, options aside), restricted to `family` (ASCII case ignored) when one is
// given.
std::optional<NativeRelinkAdapter> find_native_relink_adapter(const engine::fqbn::ForgeBoardText& board,
                                                              std::optional<std::string_view> family = {});

// True when the FQBN parses and its canonical form matches an adapter row.
bool is_native_relink_board(const engine::fqbn::BoardTarget& board);

}  // namespace zarn::app::forge
