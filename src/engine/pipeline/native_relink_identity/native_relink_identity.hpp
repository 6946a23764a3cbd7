#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"

namespace zarn::engine::pipeline {

enum class NativeRelinkAccessMode : std::uint8_t { disabled = 0, qualification_probe = 1, certified = 2 };

// "disabled", "qualification-probe", "certified".
std::string_view native_relink_access_mode_name(NativeRelinkAccessMode mode);

// A compile request's NativeRelink permission: the host target it was granted for and the probe or
// certificate id. Empty texts with mode "disabled" when the request has none.
struct NativeRelinkAccess {
    std::string host_target;
    std::string access_id;
    NativeRelinkAccessMode mode = NativeRelinkAccessMode::disabled;

    friend bool operator==(const NativeRelinkAccess&, const NativeRelinkAccess&) = default;
};

// The toolchain root check the toolchain identity lease applies to a root: the canonical root, or its
// refusal.
using LeaseSysrootCheck = std::function<Result<std::filesystem::path>(const std::filesystem::path& sysroot)>;

// What the identities read of one request's toolchain identity lease: its identity text, and the
// lease's own check that it still holds for the build's root and board.
struct LeaseBinding {
    std::string toolchain_identity;
    std::function<Result<void>(const std::filesystem::path& sysroot, const fqbn::BoardTarget& board)> check;
};

// The route id a board's host target is bound to: the SAMD or ESP32 phase-1 route, else the AVR one.
std::string_view native_relink_route_id(const fqbn::BoardTarget& board);

// The digest binding NativeRelink to this host, toolchain root, board text and toolchain identity. Fails
// with the root check's refusal, or when the identity is blank.
Result<std::string> compute_native_relink_host_target(const LeaseSysrootCheck& check_sysroot,
                                                      const std::filesystem::path& sysroot,
                                                      const fqbn::BoardTarget& board,
                                                      std::string_view toolchain_identity);

// The access of a controlled qualification probe of this host target.
Result<NativeRelinkAccess> native_relink_qualification_probe_id(const LeaseSysrootCheck& check_sysroot,
                                                                const std::filesystem::path& sysroot,
                                                                const fqbn::BoardTarget& board,
                                                                const LeaseBinding& lease);

// The access a certificate with `evidence_hash` grants this host target. The hash is checked first.
Result<NativeRelinkAccess> native_relink_certificate_id(const LeaseSysrootCheck& check_sysroot,
                                                        const std::filesystem::path& sysroot,
                                                        const fqbn::BoardTarget& board,
                                                        const LeaseBinding& lease,
                                                        std::string_view evidence_hash);

// Whether the access names the host target computed now; every failure answers false.
bool matches_native_relink_host_target(const NativeRelinkAccess& access,
                                       const LeaseSysrootCheck& check_sysroot,
                                       const std::filesystem::path& sysroot, const fqbn::BoardTarget& board,
                                       const LeaseBinding& lease);

// The digest of a board's expanded Release properties, independent of the order they were filled in.
std::string native_release_properties_digest(const std::unordered_map<std::string, std::string>& properties);

}  // namespace zarn::engine::pipeline
