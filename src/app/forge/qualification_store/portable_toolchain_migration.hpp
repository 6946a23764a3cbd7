#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/forge_qualification.hpp"
#include "engine/fqbn/forge_board_text.hpp"

namespace zarn::app::forge {

using records::PortableToolchainMigrationIndex;

// The migration index the program carries.
extern const std::string_view k_portable_toolchain_migration_document;

// The checked index of `text`; nothing when it breaks any rule.
std::optional<PortableToolchainMigrationIndex> read_portable_toolchain_migration_index(std::string_view text);

// The carried index, checked on first use and kept for the process; nothing when it failed a check.
const std::optional<PortableToolchainMigrationIndex>& load_portable_toolchain_migration_index();

// "package|architecture|core version|<64 lower-case hex digits>" for the package and architecture of
// `board`, the core version written exactly as given.
bool toolchain_key_matches_target(std::string_view key, const engine::fqbn::ForgeBoardText& board,
                                  std::string_view core_version);

// The keys the portable evidence of this target may be recorded under, besides the computed one:
// ascending, without repeats; empty without an index.
std::vector<std::string> evidence_toolchain_keys_for(std::string_view canonical_fqbn,
                                                     std::string_view core_version,
                                                     std::string_view portable_toolchain_key);

}  // namespace zarn::app::forge
