#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/quality/gate/certified_board_package.hpp"
#include "base/error/error.hpp"
#include "engine/libraries/library_fs.hpp"

// Library packages (a folder with "library.json", maybe with blocks) installed into one board scope
// below the data root's "libraries" folder.
namespace zarn::app::libraries {

inline constexpr std::string_view k_install_marker_file = ".zarn-user-installed.json";
// The resource forks an archiver of macOS adds beside an archive's real content.
inline constexpr std::string_view k_macos_metadata_folder = "__MACOSX";

// How the package came: "local" (a file the user picked), "registry" (downloaded),
// "local-migration-transaction" (installed by a block-package migration).
enum class PackageSource { local, registry, migration_transaction };

// The scope folder name of a board ("arduino:avr:uno" gives "arduino_avr_uno") or of a board package
// certified for that board.
Result<std::string> resolve_library_install_scope(const quality::BoardPackageRoots& roots,
                                                  std::string_view board,
                                                  const std::optional<std::string>& board_package_id);

// The single folder an extracted archive holds (macOS's "__MACOSX" beside it ignored); none when it
// holds anything else.
std::optional<std::filesystem::path> single_top_folder(const std::filesystem::path& extracted);

// The `id` of the package's "library.json": a package identifier, as it names the installed folder.
Result<std::string> read_library_id(const std::filesystem::path& package);

// Writes the provenance marker of a library package into `folder`.
Result<void> write_install_marker(const std::filesystem::path& folder, PackageSource source);

// Moves a prepared folder to `destination`; a library there is kept aside and put back when the move
// fails, and removed after it succeeded.
Result<void> activate_staged_library(const std::filesystem::path& staged,
                                     const std::filesystem::path& destination);

// A package-relative folder text with '/' separators; "." only or escaping texts are refused.
Result<std::string> normalize_package_relative_path(std::string_view subdirectory);

// Where an install builds a library before it takes its place, named by the prefix and a hyphenated
// UUID: the staging copy, and the extraction of an archive.
inline constexpr std::string_view k_staging_prefix = engine::libraries::k_library_staging_prefix;
inline constexpr std::string_view k_extraction_prefix = "_temp_";

// Installs the library package ZIP (only its `subfolder` when given) into `libraries_root`/`scope`/<id>
// after the quality gate passed it: the installed id. Nothing but the new library is left behind.
Result<std::string> install_library_package(const std::filesystem::path& archive, std::string_view scope,
                                            const std::optional<std::string>& subfolder, PackageSource source,
                                            const std::filesystem::path& libraries_root);

// Imports a local package into the board's scope: a ZIP through `install_library_package`, or a block
// library folder named by its "library.json", copied, gated and activated. The installed id.
Result<std::string> import_library_package(const quality::BoardPackageRoots& roots,
                                           const std::filesystem::path& path, std::string_view board,
                                           const std::optional<std::string>& board_package_id);

}  // namespace zarn::app::libraries
