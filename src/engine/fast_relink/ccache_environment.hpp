#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/build_services/build_cancel.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/fqbn/board_target.hpp"

// The environment every compiler child of a fast build runs with, so that the managed ccache keeps one
// store per toolchain, board and profile in the toolchain root, and the cache statistics around a step.
namespace zarn::engine::fast_relink {

using CcacheEnvironment = std::map<std::string, std::string>;

struct CcacheStats {
    std::uint64_t hits = 0;  // direct and preprocessed
    std::uint64_t misses = 0;

    friend bool operator==(const CcacheStats&, const CcacheStats&) = default;
};

// "zarn-fast-v1-" and a digest of the toolchain identity, the canonical FQBN, the profile's folder tag,
// the build contract and the compilers' time environment.
std::string ccache_namespace(std::string_view toolchain_identity, const fqbn::BoardTarget& board,
                             build_services::CompileProfileKind profile);

// The portable ccache variables and CCACHE_PATH (every "packages/*/tools/*/*/bin" folder, joined by
// ":"); empty for the release profile and whenever the compiler forwarders are not in place. The
// toolchain identity is computed when none is given.
CcacheEnvironment prepare_ccache_environment(const std::filesystem::path& root,
                                             const fqbn::BoardTarget& board,
                                             build_services::CompileProfileKind profile,
                                             std::optional<std::string_view> toolchain_identity);

// Hits and misses from the tab-separated "--print-stats" form; none unless "direct_cache_hit",
// "preprocessed_cache_hit" and "cache_miss" are all unsigned 64-bit numbers whose hit sum fits.
std::optional<CcacheStats> parse_ccache_stats(std::string_view text);

// The statistics of the environment's store, read by one run of the root's managed ccache; none for an
// empty environment, a missing program, a failed run or output without the three counters.
std::optional<CcacheStats> read_ccache_stats(const std::filesystem::path& root,
                                             const CcacheEnvironment& environment,
                                             const build_services::BuildContext& context);

}  // namespace zarn::engine::fast_relink
