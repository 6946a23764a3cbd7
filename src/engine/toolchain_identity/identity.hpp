#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/fqbn/board_target.hpp"
#include "engine/toolchain_identity/guard.hpp"
#include "engine/toolchain_identity/tool_dependencies.hpp"

namespace zarn::engine::toolchain_identity {

enum class ToolchainIdentitySource : std::uint8_t { process_local = 0, persistent = 1, computed = 2 };

// The text that names exactly which platform and toolchain a board's build uses, and where it came from.
struct ToolchainIdentity {
    std::string text;
    ToolchainIdentitySource source = ToolchainIdentitySource::computed;

    friend bool operator==(const ToolchainIdentity&, const ToolchainIdentity&) = default;
};

// The identity of the board's toolchain: reused from this process or from the identity folder while
// their guards still describe the disk, else computed. Never fails: a missing platform gives a text of
// its own.
ToolchainIdentity compute_toolchain_identity(const std::filesystem::path& root,
                                             const fqbn::BoardTarget& board);
// The plan of the tools whose identity the board's build keeps and shares with every board resolving the
// same tools; none when its tools do not resolve, so that its identity is kept nowhere.
std::optional<std::string> kept_toolchain_plan(const std::filesystem::path& root, const fqbn::BoardTarget& board);

// What a process-local identity is kept under: one toolchain, whichever board on it asks. The cache
// holds the toolchain's content (`compute_toolchain_content`), from which each board's text follows.
struct ProcessToolchainIdentityKey {
    std::filesystem::path root;  // canonical
    std::filesystem::path cli;   // canonical managed CLI
    std::string package;
    std::string architecture;
    std::string version;
    std::string label;
    std::string tools;  // `shared_toolchain_plan`

    friend auto operator<=>(const ProcessToolchainIdentityKey&, const ProcessToolchainIdentityKey&) = default;
    friend bool operator==(const ProcessToolchainIdentityKey&, const ProcessToolchainIdentityKey&) = default;
};

inline constexpr std::chrono::seconds k_process_identity_max_age{300};

// The cached toolchain content, while the entry is fresh, of the current generation and its guard agrees
// with a new one.
std::optional<std::string> reuse_process_toolchain_identity(const ProcessToolchainIdentityKey& key,
                                                            const std::filesystem::path& root,
                                                            const PlatformToolDependencies& dependencies);
void store_process_toolchain_identity(const ProcessToolchainIdentityKey& key, const std::string& content,
                                      ToolchainGuardSnapshot guard, std::uint64_t generation);
std::optional<ToolchainGuardSnapshot> cached_guard_snapshot(const ProcessToolchainIdentityKey& key);

// The portable mirror flag: the verified ESP32 "3.3.6-cn" core with a resolved toolchain.
bool esp32_cn_core_qualifies(const std::filesystem::path& root, const fqbn::BoardTarget& board,
                             std::string_view version, const PlatformToolDependencies& dependencies);

}  // namespace zarn::engine::toolchain_identity
