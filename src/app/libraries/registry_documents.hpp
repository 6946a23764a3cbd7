#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/libraries/service_addresses.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

// Custom library registries: the entries a repository offers, its addresses and Gitee locators.
namespace zarn::app::libraries {

enum class RepositoryProvider { github, gitee };

// One repository as the registry commands read it.
struct RepositoryContext {
    RepositoryProvider provider = RepositoryProvider::github;
    std::string owner;
    std::string repository;
    std::string branch;
};

// "auto" (also absent or empty) picks Gitee when `url` names the Gitee host; "github" and "gitee"
// pick their service (trimmed, any case).
Result<RepositoryProvider> registry_provider_from_text(const std::optional<std::string>& provider,
                                                       std::string_view url,
                                                       const ServiceAddresses& addresses);

// Each '/'-separated segment percent-encoded (unreserved ASCII kept).
std::string encode_path_segments(std::string_view path);

// The raw-content address of a file of the repository, each part percent-encoded.
std::string raw_file_url(const ServiceAddresses& addresses, const RepositoryContext& repository,
                         std::string_view path);

// One registry entry (sorted members) from a registry element or a library.json; never fails. With the
// repository's listing (its file paths), a picture gets an address only when the listing holds it.
json::Value normalize_registry_entry(const json::Value& input, const ServiceAddresses& addresses,
                                     const RepositoryContext& repository,
                                     const std::optional<std::string>& subdirectory,
                                     const std::set<std::string>* listing);

// The listing {"libraries": [...]} of a registry document; none unless it holds a non-empty
// "libraries" array.
std::optional<std::string> normalize_registry_document(std::string_view text,
                                                       const ServiceAddresses& addresses,
                                                       const RepositoryContext& repository);

// The listing text of entries.
std::string registry_listing(json::Array entries);

// The "path" of every "blob" element of a tree listing.
void collect_tree_blob_paths(const json::Array& tree, std::set<std::string>& paths);

// The folders of the "board.json" files among `paths` ("" for the root), sorted and unique.
std::vector<std::string> board_manifest_dirs(const std::set<std::string>& paths);

// The folder of a repository path ("" at the root), without '/' at its ends.
std::string repository_folder_of(std::string_view path);

struct GiteeLocator {
    std::string owner;
    std::string repo;
    std::string branch;

    friend bool operator==(const GiteeLocator&, const GiteeLocator&) = default;
};

// A "gitee-raw://owner/repo/branch" locator or a Gitee archive address; none for any other absolute
// URL. Unsafe locators and texts that are no absolute URL are the error.
Result<std::optional<GiteeLocator>> parse_gitee_locator(std::string_view address,
                                                        const ServiceAddresses& addresses);

// The Gitee archive address of the locator's branch.
std::string gitee_archive_url(const GiteeLocator& locator, const ServiceAddresses& addresses);

// A code-hosting repository named by the address of its front page or of a folder page.
struct RepositoryLocation {
    std::string owner;
    std::string repository;
    std::string branch;
    std::optional<std::string> subdirectory;
    RepositoryProvider provider = RepositoryProvider::github;

    friend bool operator==(const RepositoryLocation&, const RepositoryLocation&) = default;
};

// Reads a repository address; a front page asks the service for its default branch, within
// `query_time_limit`.
Result<RepositoryLocation> parse_repository_url(
    std::string_view url, const std::optional<std::string>& provider, const ServiceAddresses& addresses,
    std::chrono::milliseconds query_time_limit = std::chrono::seconds(120));

}  // namespace zarn::app::libraries
