#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "cli/lib_commands/installed_libraries.hpp"
#include "cli/lib_commands/library_index.hpp"

namespace zarn::cli::lib_commands {

// Where the index lives unless the "library.index_url" setting names another.
inline constexpr std::string_view k_default_library_index_url =
    "https://downloads.arduino.cc/libraries/library_index.tar.bz2";

// "Name" or "Name@1.2.3" as given on the command line.
struct LibraryReference {
    std::string name;
    std::optional<std::string> version;

    friend bool operator==(const LibraryReference&, const LibraryReference&) = default;
};

Result<LibraryReference> parse_library_reference(std::string_view argument);

enum class Dependencies { install, skip };

// The releases to install for a reference, the missing dependencies (newest releases) first and
// the requested library last. Dependencies that are installed in any version are left alone.
Result<std::vector<const LibraryRelease*>> plan_install(const LibraryIndex& index,
                                                        std::span<const InstalledLibrary> installed,
                                                        const LibraryReference& reference,
                                                        Dependencies dependencies);

// The "SHA-256:<hex>" checksum of the index as lower-case hex; other algorithms are refused.
Result<std::string> expected_sha256(std::string_view checksum);

struct LibraryPlaces {
    std::filesystem::path libraries;  // <directories.user>/libraries
    std::filesystem::path downloads;  // <directories.downloads>/libraries
    std::string index_url;            // relative archive URLs are resolved against it
};

enum class Overwrite { replace, keep };

// Progress lines as the CLI prints them.
using ReportLine = std::function<void(const std::string& line)>;

// Downloads (or reuses a verified earlier download of) the release's archive, checks its size and
// checksum, and installs it into <libraries>/<folder name>, replacing another installed version.
Result<void> install_release(const LibraryRelease& release, std::span<const InstalledLibrary> installed,
                             const LibraryPlaces& places, Overwrite overwrite, const ReportLine& report);

// Installs a library ZIP holding one root folder, which names the installed folder.
Result<void> install_zip(const std::filesystem::path& zip, const std::filesystem::path& libraries,
                         Overwrite overwrite, const ReportLine& report);

// Downloads the library index (plain JSON or an archive holding "library_index.json"), checks that
// it reads as an index, and replaces "library_index.json" of the data folder. With a signing key the
// index must come with a valid detached signature by it: "library_index.json.sig" beside it in the
// archive, or published beside a plain one; otherwise the installed index stays as it was.
Result<void> update_library_index(std::string_view url, const std::filesystem::path& data_folder,
                                  const std::optional<std::filesystem::path>& signing_key,
                                  const ReportLine& report);

}  // namespace zarn::cli::lib_commands
