#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::app::forge {

// What every route decision says about the engine that made it.
struct ForgeEngineDescriptor {
    std::string id;
    std::string product_version;
    std::string contract_id;
    std::uint32_t schema_version = 0;

    friend bool operator==(const ForgeEngineDescriptor&, const ForgeEngineDescriptor&) = default;
};

// The installed core archive an esp32 mirror core was unpacked from.
struct InstalledCoreArchiveIdentity {
    std::string checksum;  // lower-case hex, without a "SHA-256:" prefix
    std::uint64_t size = 0;
};

ForgeEngineDescriptor forge_engine_descriptor();

// True when `cli_version` ("1.4.1" or the line the CLI prints for its version) names the CLI version
// the built-in matrix was qualified with.
bool matches_builtin_cli_version(std::string_view cli_version);

// "3.3.6" for the esp32 mirror core "3.3.6-cn" unpacked from the known 3.3.6 archive; otherwise nothing.
std::optional<std::string> match_known_esp32_toolchain_identity(
    std::string_view platform, std::string_view core_version,
    const std::optional<InstalledCoreArchiveIdentity>& archive);

}  // namespace zarn::app::forge
