#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/package_quality.hpp"
#include "arduino_client/library_commands/library_tasks.hpp"
#include "base/error/error.hpp"

// The quality gate of Arduino library ZIPs that the CLI installs, and of the trees they hold.
namespace zarn::app::libraries {

// What leaves a passed ZIP inspection.
struct ArduinoZipInspection {
    std::string content_sha256;
    std::string source_archive_sha256;
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::uint64_t warning_count = 0;
    // The archive's single top-level folder, which names the folder the CLI installs into.
    std::optional<std::string> top_folder;
};

// Regular C, C++, assembly and header files (not links) directly in `folder`, or in its whole tree.
std::uint64_t count_arduino_sources(const std::filesystem::path& folder, bool recursive);

// Sources under src/**, at the folder's top or under utility/**.
bool has_arduino_library_sources(const std::filesystem::path& folder);

using LibraryProperties = std::map<std::string, std::string>;

// "library.properties" of `folder`: none when absent, its keys when read; an unreadable file (also
// one over 16 MiB or not UTF-8) is the error.
Result<std::optional<LibraryProperties>> read_library_properties(const std::filesystem::path& folder);

// The report of an Arduino library tree ("arduino-library"); every problem becomes a check.
records::PackageQualityReport inspect_arduino_library_tree(const std::filesystem::path& root);

// Checks, extracts (below `work_folder`, removed again) and inspects a library ZIP.
Result<ArduinoZipInspection> inspect_arduino_library_zip(const std::filesystem::path& zip,
                                                         const std::filesystem::path& work_folder);

// The one folder of `candidates` (sorted, unique), or the text saying why there is none.
Result<std::filesystem::path> select_single_installed_dir(std::vector<std::filesystem::path> candidates,
                                                          std::string_view criterion);

// The folder below the sketchbook's `libraries_folder` that holds the inspected library.
Result<std::filesystem::path> inspect_sketchbook_library(const std::filesystem::path& libraries_folder,
                                                         const ArduinoZipInspection& inspection);

// Certifies an installed folder whose content is still the inspected one: writes the report and the
// source marker, reads the report back.
Result<records::PackageQualityReport> bind_library_quality_report(const std::filesystem::path& installed,
                                                                  std::string_view archive_sha256,
                                                                  std::string_view content_sha256);

// The CLI's library list with each library's verified report and install marker.
Result<std::string> enrich_arduino_library_list(std::string_view list_json);

// The folder below the private temp root where the gate inspects each ZIP, in a held folder named by a
// UUID.
inline constexpr std::string_view k_zip_gate_work_folder = "ZARN_ArduinoZipGate";

// The libraries folder of the sketchbook that the CLI of this toolchain root installs ZIPs into.
std::filesystem::path sketchbook_libraries_folder(const std::filesystem::path& toolchain_root);

// The gate around one CLI ZIP install. The library the CLI would replace is moved aside first; when
// the install is not certified in the end, what the CLI wrote is removed and the old library put back.
class ArduinoLibraryZipGate final : public arduino_client::library_commands::LibraryZipGate {
public:
    ArduinoLibraryZipGate(std::filesystem::path libraries_folder, std::filesystem::path work_folder);
    ~ArduinoLibraryZipGate() override;
    ArduinoLibraryZipGate(const ArduinoLibraryZipGate&) = delete;
    ArduinoLibraryZipGate& operator=(const ArduinoLibraryZipGate&) = delete;

    Result<std::size_t> inspect(const std::filesystem::path& zip) override;
    Result<std::filesystem::path> locate_installed(const std::filesystem::path& libraries_folder) override;
    Result<void> bind(const std::filesystem::path& installed_folder) override;

private:
    std::filesystem::path m_libraries;
    std::filesystem::path m_work;
    std::optional<ArduinoZipInspection> m_inspection;
    std::optional<std::filesystem::path> m_target;
    std::optional<std::filesystem::path> m_backup;
    bool m_certified = false;
};

}  // namespace zarn::app::libraries
