#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/documents/fast_relink_documents.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/platform_config/properties_file.hpp"

// The build properties of a board known without the Arduino CLI: resolved directly from the installed
// platform, and kept per board and profile in a document that is used only while the build signature
// and the profile's property overrides are what they were.
namespace zarn::engine::fast_relink {

using platform_config::PlatformPropertyMap;

// SHA-256 over the contract texts, the board's FQBN and the profile's property overrides (sorted).
std::string relink_property_contract(const std::filesystem::path& root, const fqbn::BoardTarget& board,
                                     build_services::CompileProfileKind profile);

bool relink_props_cache_matches(const documents::FastRelinkPropsCache& document,
                                const fqbn::BoardTarget& board, std::string_view profile_id,
                                std::string_view build_signature, std::string_view contract);

// The document's properties when it matches the board, profile, signature and current contract.
std::optional<PlatformPropertyMap> read_relink_props_cache(const std::filesystem::path& root,
                                                           const std::filesystem::path& document,
                                                           const fqbn::BoardTarget& board,
                                                           std::string_view build_signature,
                                                           build_services::CompileProfileKind profile);

// Writes the document whole (a temporary file renamed over it); a failure is dropped.
void store_relink_props_cache(const std::filesystem::path& root, const std::filesystem::path& document,
                              const fqbn::BoardTarget& board, std::string_view build_signature,
                              const PlatformPropertyMap& properties,
                              build_services::CompileProfileKind profile);

// Seeds the missing document `target` of an ESP32 board from the document of a quick-fast or shared-fast
// sibling (in that order, the current profile skipped) that is valid for the same signature and contract
// and names the project and link recipe; its sibling folder names become ours. The sibling's id, or none.
std::optional<std::string> load_relink_props_cache(const std::filesystem::path& root,
                                                   const std::filesystem::path& metadata_folder,
                                                   const fqbn::BoardTarget& board, std::string_view key,
                                                   std::string_view build_signature,
                                                   const std::filesystem::path& target,
                                                   build_services::CompileProfileKind profile);

// Puts the value of "build.opt.fqfn" (else "build.opt.path"), trimmed, in place of "{build.opt.fqfn}".
void expand_build_opt_fqfn(PlatformPropertyMap& properties);

// The "key=value" lines of the Arduino CLI's expanded property listing; "Error:" lines are skipped.
PlatformPropertyMap parse_show_properties_lines(std::string_view text);

// The board's properties resolved from the installed platform with the profile's overrides, as the
// Arduino CLI would expand them for this build and sketch folder.
Result<PlatformPropertyMap> resolve_direct_build_properties(const fqbn::BoardTarget& board,
                                                            const std::filesystem::path& build_folder,
                                                            const std::filesystem::path& sketch_folder,
                                                            const std::filesystem::path& root,
                                                            build_services::CompileProfileKind profile);

// The signature of the profile's fast-build property overrides for the board's current toolchain, whose
// identity is computed unless the caller holds it already.
std::string fast_build_overrides_for_board(const std::filesystem::path& root, const fqbn::BoardTarget& board,
                                           build_services::CompileProfileKind profile,
                                           std::optional<std::string_view> toolchain_identity = std::nullopt);

}  // namespace zarn::engine::fast_relink
