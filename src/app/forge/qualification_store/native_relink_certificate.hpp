#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/forge/route_decision/contract_identity.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/fqbn/forge_board_text.hpp"

namespace zarn::app::forge {

// The target of one compile as the compile path has it; every check trims the versions it compares.
struct NativeRelinkCertificateQuery {
    std::filesystem::path toolchain_root;
    engine::fqbn::ForgeBoardText fqbn;
    std::string core_version;
    std::string cli_version;
    std::string toolchain_key;
};

// One qualifications root for one toolchain key: the evidence hash of a folder that proves the target
// in full. `portable` roots hold qualifications of other machines, so the host is not compared there.
std::optional<std::string> evaluate_portable_qualification(const NativeRelinkCertificateQuery& query,
                                                           const std::filesystem::path& qualifications_root,
                                                           bool portable);

// The toolchain root's own qualifications, then the roots beside the program and the registered ones.
std::optional<std::string> find_portable_qualification(const NativeRelinkCertificateQuery& query);

// The evidence hash of the NativeRelink certificate of this compile target, also for the esp32 mirror
// core that was unpacked from the known 3.3.6 archive; nothing when no folder proves it.
std::optional<std::string> resolve_portable_native_relink_certificate(
    const NativeRelinkCertificateQuery& query, const std::optional<InstalledCoreArchiveIdentity>& archive,
    const std::optional<std::string>& mirror_toolchain_key);

// The toolchain key an esp32 "3.3.6-cn" mirror build's evidence is sought under: the lease's own
// identity when it names the 3.3.6 toolchain by a digest and the mirror's archive identity was read.
std::optional<std::string> esp32_mirror_toolchain_key(const engine::fqbn::BoardTarget& board,
                                                      const std::optional<std::string>& core_version,
                                                      bool archive_identity_read,
                                                      std::string_view toolchain_identity);

// What a compile of a NativeRelink board may rely on: the evidence hash of its certificate. Nothing
// without an installed Core version, for a board Forge does not read, or without a certificate.
std::optional<std::string> build_native_relink_certificate_context(
    const std::filesystem::path& toolchain_root, const engine::fqbn::BoardTarget& board,
    const std::optional<std::string>& core_version, std::string_view cli_version,
    std::string_view toolchain_identity, const std::optional<InstalledCoreArchiveIdentity>& archive,
    const std::optional<std::string>& mirror_toolchain_key);

// The board with the short forms of boards with one default processor spelled out.
engine::fqbn::ForgeBoardText normalize_forge_fqbn_alias(const engine::fqbn::ForgeBoardText& board);

}  // namespace zarn::app::forge
