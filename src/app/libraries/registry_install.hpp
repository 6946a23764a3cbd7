#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/libraries/registry_documents.hpp"
#include "app/libraries/service_addresses.hpp"
#include "app/quality/gate/certified_board_package.hpp"
#include "base/error/error.hpp"
#include "base/runtime/thread_pool.hpp"

// Custom registries: what a source offers, and installing one of its entries into a board's scope.
// Their many small downloads run on `workers`, the blocking pool, and on the calling thread.
namespace zarn::app::libraries {

// The registry listing of a repository (registry.json, its library.json files or, on GitHub, its
// release ZIPs), or the body of a plain registry address as it came.
Result<std::string> fetch_custom_registry_entries(std::string_view url,
                                                  const std::optional<std::string>& provider,
                                                  const ServiceAddresses& addresses,
                                                  runtime::ThreadPool& workers);

// Forgets the tree listings the process keeps for a minute (each service's, by repository and sha).
void forget_registry_trees();

// Where an install from an address reads and writes.
struct UrlInstallPlaces {
    quality::BoardPackageRoots roots;  // the data root's "libraries" folder is the libraries root
    std::filesystem::path temp_root;   // downloaded archives wait here
};

// Installs the package an address names ("#subdir=" or "#" and a folder optional) into the board's
// scope: the library id. Every step is traced in the install debug log.
Result<std::string> install_library_from_url(std::string_view url, std::string_view board,
                                             const std::optional<std::string>& board_package_id,
                                             const UrlInstallPlaces& places,
                                             const ServiceAddresses& addresses, runtime::ThreadPool& workers);

// The raw-file route: lists a Gitee tree and downloads its files (of `subfolder` only, when given).
Result<std::string> install_library_from_repository(
    const GiteeLocator& locator, const std::optional<std::string>& subfolder, std::string_view scope,
    const std::filesystem::path& libraries_root, const std::filesystem::path& data_root,
    const ServiceAddresses& addresses, runtime::ThreadPool& workers);

}  // namespace zarn::app::libraries
