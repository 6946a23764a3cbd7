#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/toolchain_identity/identity.hpp"

namespace zarn::engine::toolchain_identity {

// The toolchain one request builds with, pinned when its target is resolved: the canonical root, the
// FQBN, the identity text with where it came from, the managed package generation read before the
// identity was computed, and whether a safe managed Arduino CLI was there. Never changed afterwards.
struct ToolchainIdentityLease {
    std::filesystem::path sysroot;
    std::string fqbn;
    std::string toolchain_identity;
    std::uint64_t package_generation = 0;
    bool managed_cli_at_start = false;
    ToolchainIdentitySource identity_source = ToolchainIdentitySource::computed;

    friend bool operator==(const ToolchainIdentityLease&, const ToolchainIdentityLease&) = default;
};

// "process-memory", "persistent-metadata" or "strong-content".
std::string_view identity_source_display_name(ToolchainIdentitySource source);

}  // namespace zarn::engine::toolchain_identity
