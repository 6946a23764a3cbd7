#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/command_bodies.hpp"
#include "app/records/library_list_entry.hpp"
#include "app/records/package_quality.hpp"
#include "base/error/error.hpp"

// Block packages run only as declarative data: runtime approval of block JavaScript is always
// refused, and approval records of earlier versions can only be deleted.
namespace zarn::app::quality {

inline constexpr std::string_view k_runtime_approval_refusal =
    "Zarn 1.0 does not accept runtime approval for executable block JavaScript. Migrate the package to "
    "declarative JSON.";

// The activation of a package without executable JavaScript ("not-applicable"), naming the content
// hash the package's (verified) quality report certifies.
records::BlockRuntimeTrustState evaluate_block_runtime_trust(
    std::string_view package_id, const std::optional<records::PackageQualityReport>& report);

// 1 to 200 bytes of ASCII letters, digits, '-', '.' and '_' once trimmed.
bool is_valid_block_package_id(std::string_view text);

// Deletes the valid legacy approval records of `package_id` in `desktop_data_root`/Zarn/
// block-runtime-trust-v1 (ordinary ".json" files of at most 16 KiB); answers how many. Other files
// are left alone.
Result<std::uint64_t> revoke_block_package_runtime(const std::filesystem::path& desktop_data_root,
                                                   std::string_view package_id);

// approve_block_package_runtime and revoke_block_package_runtime.
const dispatch::CommandBodies& runtime_trust_command_bodies();

}  // namespace zarn::app::quality
