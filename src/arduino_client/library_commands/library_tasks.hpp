#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/processes/install_state.hpp"

namespace zarn::arduino_client::library_commands {

// Where every library run goes: the managed CLI, its configuration file and the registry it runs in.
struct LibraryCli {
    std::filesystem::path cli;
    std::filesystem::path config;
    std::shared_ptr<engine::processes::InstallState> state;
};

// Searches the library index through the CLI: the ranked search document.
Result<std::string> search_libraries_task(const LibraryCli& cli, std::string_view query);

// Installs `spec` (a name, or name@version); after a failure updates the index and tries once more, and
// then counts "already installed" as done.
Result<void> install_library_with_cli(const LibraryCli& cli, std::string_view spec);

// Uninstalls a library; one the CLI reports as not installed or not found counts as removed.
Result<void> uninstall_library_task(const LibraryCli& cli, std::string_view name);

// The CLI's JSON list of installed libraries as it printed it.
Result<std::string> list_libraries_task(const LibraryCli& cli);

// Updates the library index: "ok".
Result<std::string> update_library_index_task(const LibraryCli& cli);

// The quality gate a library ZIP passes around its installation: it inspects the archive before the CLI
// sees it, then finds the folder the CLI installed it to and binds its report there.
class LibraryZipGate {
public:
    virtual ~LibraryZipGate() = default;
    // Inspects the archive; the number of warnings of its report.
    virtual Result<std::size_t> inspect(const std::filesystem::path& zip) = 0;
    // The installed folder below `libraries_folder` that holds the inspected archive.
    virtual Result<std::filesystem::path> locate_installed(const std::filesystem::path& libraries_folder) = 0;
    virtual Result<void> bind(const std::filesystem::path& installed_folder) = 0;
};

// Installs a library ZIP that passed `gate`: the installed library's folder.
Result<std::filesystem::path> install_library_zip_task(const LibraryCli& cli,
                                                       const std::filesystem::path& zip,
                                                       const std::filesystem::path& libraries_folder,
                                                       LibraryZipGate& gate);

}  // namespace zarn::arduino_client::library_commands
