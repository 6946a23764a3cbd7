#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/hash/sha256.hpp"
#include "engine/build_services/file_identity.hpp"
#include "platform/fs/content_stream.hpp"

namespace zarn::engine::build_services {

// The version text of a CLI whose version could not be determined.
inline constexpr std::string_view k_unknown_cli_version = "unknown_cli";
inline constexpr std::string_view k_cli_version_sidecar_name = "arduino-cli.version.json";
inline constexpr std::string_view k_cli_version_sidecar_schema = "zarn.arduino-cli-version.v1";
inline constexpr std::uint64_t k_max_managed_cli_bytes = 67'108'864;

// The one Arduino CLI the build engine trusts: "bin/arduino-cli" of the toolchain root, reached
// without links.
struct ManagedArduinoCli {
    std::filesystem::path cli_path;  // root / "bin" / "arduino-cli", not canonicalised
    std::filesystem::path canonical_cli_path;
    std::filesystem::path canonical_root;
};

std::optional<ManagedArduinoCli> resolve_managed_arduino_cli(const std::filesystem::path& root);

// The identity of the managed executable below its canonical root: a regular file of 1 byte to 64 MiB.
std::optional<platform::fs::FileIdentity> executable_file_identity(const ManagedArduinoCli& managed);

struct ManagedCliStat {
    std::filesystem::path canonical_cli_path;
    platform::fs::FileIdentity identity;
    hash::Sha256Digest sha256{};
};

// Identity and content digest of the managed executable, none when it changes while it is read. The
// digest of an executable whose identity is unchanged since a read that began (`read_started`) more than
// 2 s after its last change stands for its content: it is not read again.
std::optional<ManagedCliStat> stat_file_identity(
    const ManagedArduinoCli& managed, std::timespec read_started = platform::fs::file_clock_now());

// How strictly the sidecar's digest is checked: any well-formed digest, or exactly the expected one.
enum class SidecarCheck { quick, verified };

// The version text of the sidecar beside the executable; none when it is missing, misplaced or
// malformed. `expected_sha256` is used by the verified form only.
std::optional<std::string> read_cli_version_sidecar(const ManagedArduinoCli& managed, SidecarCheck check,
                                                    std::string_view expected_sha256 = {});

// The managed CLI's version: from the sidecar, else from running "arduino-cli version"; kept for the
// process per identity of the executable and of the sidecar. Never fails: "unknown_cli" stands for every
// failure.
std::string resolve_arduino_cli_version(const std::filesystem::path& root);

}  // namespace zarn::engine::build_services
