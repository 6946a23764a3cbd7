/*
 * Finds board packages in a Gitee or GitHub repository and imports one from a downloaded ZIP
 * archive. The search resolves the URL to a location, lists the branch's whole tree in one
 * request, picks the board.json paths, then fetches each manifest in turn and builds sorted hits.
 * The import turns the same kind of URL into an archive address, or takes a direct .zip link,
 * streams it to a temporary file and hands that to the archive importer. Both work from the time
 * limits passed in, which can be read from an environment variable first.
 */
#include "app/boards/package/repository_packages.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/libraries/registry_documents.hpp"
#include "app/libraries/registry_http.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/decimal.hpp"
#include "base/text/unicode_class.hpp"
#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/http/http_client.hpp"

namespace zarn::app::boards::package {
namespace fs = std::filesystem;

namespace {

using libraries::RepositoryLocation;
using libraries::RepositoryProvider;

// Caps on reply bodies held in memory: 32 MiB for a tree listing and 1 MiB for a single manifest.
constexpr std::uint64_t k_max_tree_bytes = 32u << 20;
constexpr std::uint64_t k_max_manifest_bytes = 1u << 20;
// The archive limit of the import: a larger download could never pass it.
constexpr std::uint64_t k_max_archive_bytes = 512ull << 20;

// The URL helpers below branch on this alone, so every provider other than gitee gets the GitHub
// address forms. A further provider would need its own case in each of them.
bool is_gitee(const RepositoryLocation& location) {
    return location.provider == RepositoryProvider::gitee;
}

std::string normalize_folder(std::string_view text) {
    std::string folder(text);
    std::ranges::replace(folder, '\\', '/');
    const std::size_t first = folder.find_first_not_of('/');
    if (first == std::string::npos) {
        return {};
    }
    return folder.substr(first, folder.find_last_not_of('/') - first + 1);
}

std::string repository_path(const RepositoryLocation& location) {
    return location.owner + "/" + location.repository;
}

std::string web_base(const RepositoryLocation& location, const libraries::ServiceAddresses& addresses) {
    return is_gitee(location) ? addresses.gitee : addresses.github_web;
}

// The recursive flag asks for nested folders in the same reply, so manifests at any depth are
// found without walking the tree folder by folder.
std::string tree_listing_url(const RepositoryLocation& location,
                             const libraries::ServiceAddresses& addresses) {
    return is_gitee(location) ? fmt::format("{}/api/v5/repos/{}/git/trees/{}?recursive=1", addresses.gitee,
                                            repository_path(location), location.branch)
                              : fmt::format("{}/repos/{}/git/trees/{}?recursive=1", addresses.github_api,
                                            repository_path(location), location.branch);
}

std::string raw_file_url(const RepositoryLocation& location, const libraries::ServiceAddresses& addresses,
                         std::string_view path) {
    return is_gitee(location) ? fmt::format("{}/{}/raw/{}/{}", addresses.gitee, repository_path(location),
                                            location.branch, path)
                              : fmt::format("{}/{}/{}/{}", addresses.github_raw, repository_path(location),
                                            location.branch, path);
}

std::string archive_url(const RepositoryLocation& location, const libraries::ServiceAddresses& addresses) {
    return is_gitee(location) ? fmt::format("{}/{}/repository/archive/{}.zip", addresses.gitee,
                                            repository_path(location), location.branch)
                              : fmt::format("{}/{}/zip/refs/heads/{}", addresses.github_archive,
                                            repository_path(location), location.branch);
}

// Expects the subdirectory already normalized, with empty meaning the whole repository. The set
// drops duplicate paths and fixes their order, so the caller visits manifests in the same order
// whatever order the service listed them in.
std::vector<std::string> candidate_paths(const json::Array& tree, const std::string& subdirectory) {
    std::set<std::string> paths;
    for (const json::Value& element : tree) {
        const std::string* path = json::find_string(element, "path");
        // Git calls a file a blob and a folder a tree, so a folder whose name ends in board.json
        // is passed over.
        if (json::string_or(element, "type", "") != "blob" || path == nullptr || path->size() <= 9 ||
            !path->ends_with("board.json")) {
            continue;
        }
        std::string normalized = normalize_folder(*path);
        // The added slash keeps the match on a folder boundary: with "boards",
        // "boards/uno/board.json" passes but "boards2/uno/board.json" does not.
        if (subdirectory.empty() || normalized == subdirectory + "/board.json" ||
            normalized.starts_with(subdirectory + "/")) {
            paths.insert(std::move(normalized));
        }
    }
    return {paths.begin(), paths.end()};
}

// Every failure, whether of transport, status, size or JSON, becomes an empty result, so one bad
// manifest costs the search one hit and not the whole list.
std::optional<json::Value> fetch_manifest(const std::string& url, const RepositoryTimeLimits& limits) {
    libraries::HttpGetOptions options;
    options.max_bytes = k_max_manifest_bytes;
    options.total_time = limits.request;
    const auto reply = libraries::http_get(url, options);
    if (!reply || !libraries::is_success(reply->status) || reply->over_limit) {
        return std::nullopt;
    }
    // A byte order mark is not part of the JSON grammar, yet some editors write one at the start
    // of a file, so it is removed before parsing.
    auto parsed = json::parse(text::strip_utf8_bom(reply->body), json::Utf8Check::strings_taken);
    return parsed ? std::optional(std::move(*parsed)) : std::nullopt;
}

}  // namespace

// An unset variable keeps the default limits, while a set but unusable one is an error and not a
// silent fallback. " 30 " is trimmed and gives 30 seconds; "0" and "86401" fail.
Result<RepositoryTimeLimits> read_repository_time_limits(const dispatch::EnvironmentLookup& environment) {
    RepositoryTimeLimits limits;
    const std::optional<std::string> configured = environment(k_repository_time_limit_variable);
    if (!configured) {
        return limits;
    }
    const std::optional<std::uint64_t> seconds =
        text::parse_ascii_digits(text::trim_white_space(*configured));
    // A day bounds the value, so that it always fits the clock's milliseconds.
    if (!seconds || *seconds == 0 || *seconds > 86'400) {
        return fail("{} must be a whole number of seconds from 1 to 86400", k_repository_time_limit_variable);
    }
    // The one variable replaces both limits, so a value chosen for short requests also bounds the
    // archive download.
    limits.request = limits.download = std::chrono::seconds(*seconds);
    return limits;
}

// The request limit applies to each call, not to the search as a whole. Manifests are fetched one
// after another, so 20 candidates with a 30 second limit can take up to 600 seconds after the tree
// listing.
Result<std::vector<records::BoardPackageSearchHit>> search_repository_board_packages(
    std::string_view url, const std::optional<std::string>& provider,
    const libraries::ServiceAddresses& addresses, const RepositoryTimeLimits& limits) {
    const RepositoryLocation location =
        ZARN_TRY(libraries::parse_repository_url(url, provider, addresses, limits.request));
    libraries::HttpGetOptions options;
    options.max_bytes = k_max_tree_bytes;
    options.total_time = limits.request;
    const auto reply = libraries::http_get(tree_listing_url(location, addresses), options);
    if (!reply) {
        return fail("Failed to query cloud repository tree: {}", reply.error().message);
    }
    if (!libraries::is_success(reply->status)) {
        return fail("Cloud repository tree query failed: HTTP {}", reply->status);
    }
    const json::Value document = ZARN_TRY(json::parse(reply->body, json::Utf8Check::strings_taken));
    const json::Value* tree = json::find_member(document, "tree");
    if (tree == nullptr || tree->kind() != json::Kind::array) {
        return fail("Cloud tree response missing 'tree' array");
    }
    const std::vector<std::string> candidates =
        candidate_paths(tree->as_array(), normalize_folder(location.subdirectory.value_or("")));
    if (candidates.empty()) {
        return fail("No board package found in repository (board.json not found).");
    }
    std::vector<records::BoardPackageSearchHit> hits;
    std::set<std::pair<std::string, std::string>> seen;
    const std::string base = web_base(location, addresses);
    for (const std::string& path : candidates) {
        const std::optional<json::Value> manifest =
            fetch_manifest(raw_file_url(location, addresses, path), limits);
        if (!manifest) {
            continue;
        }
        // "boards/uno/board.json" gives the folder "boards/uno" and the fallback id "uno". A
        // manifest at the root has an empty folder, so the repository name stands in. The generic
        // form keeps forward slashes on Windows too, as the folder also goes into a URL.
        const std::string folder = normalize_folder(fs::path(path).parent_path().generic_string());
        const std::string fallback =
            folder.empty() ? location.repository : fs::path(folder).filename().string();
        const std::string id = json::string_or(*manifest, "id", fallback);
        // Hits count as the same when id and folder match without regard to case. The first in
        // path order wins; the same id in two different folders gives two hits.
        if (!seen.emplace(text::to_unicode_lowercase(id), text::to_unicode_lowercase(folder)).second) {
            continue;
        }
        const std::string tree_url =
            fmt::format("{}/{}/tree/{}", base, repository_path(location), location.branch);
        hits.push_back({.id = id,
                        .name = json::string_or(*manifest, "name", id),
                        .description = json::string_or(*manifest, "description", ""),
                        .fqbn_base = json::string_or(*manifest, "fqbn_base", ""),
                        .subdir = folder,
                        .tree_url = folder.empty() ? tree_url : tree_url + "/" + folder,
                        .source_repo_url = fmt::format("{}/{}", base, repository_path(location))});
    }
    // Reached when candidates existed but none could be fetched and parsed, which is why the
    // message differs from the one for no board.json at all.
    if (hits.empty()) {
        return fail("Found board.json files, but failed to parse valid board manifests.");
    }
    // Lowercasing both keys lets "uno" and "Uno" sort together, with the id deciding between equal
    // names.
    std::ranges::sort(hits, [](const auto& a, const auto& b) {
        return std::pair(text::to_unicode_lowercase(a.name), text::to_unicode_lowercase(a.id)) <
               std::pair(text::to_unicode_lowercase(b.name), text::to_unicode_lowercase(b.id));
    });
    return hits;
}

Result<std::string> import_repository_board_package(std::string_view url,
                                                    const std::optional<std::string>& provider,
                                                    const libraries::ServiceAddresses& addresses,
                                                    const BoardImportRoots& roots,
                                                    const fs::path& temp_folder,
                                                    const RepositoryTimeLimits& limits) {
    const std::string_view trimmed = text::trim_white_space(url);
    if (trimmed.empty()) {
        return fail("Cloud repository URL is empty");
    }
    std::string download(trimmed);
    std::optional<std::string> subdirectory;
    // A link ending in .zip is downloaded as it stands: the provider is not consulted and no
    // subdirectory is passed on. The test is case-sensitive, so ".ZIP" is parsed as a repository
    // URL.
    if (!trimmed.ends_with(".zip")) {
        const RepositoryLocation location =
            ZARN_TRY(libraries::parse_repository_url(trimmed, provider, addresses, limits.request));
        download = archive_url(location, addresses);
        subdirectory = location.subdirectory;
    }
    const uuid::Uuid id = ZARN_TRY(uuid::random_uuid_v4());
    // The random id keeps imports that share a temporary folder from writing to the same file.
    const fs::path archive = temp_folder / ("zarn_board_" + uuid::to_hyphenated_text(id) + ".zip");
    // Streamed to disk under the archive limit and a time limit; removed on every way out.
    const struct RemoveFile {
        // Holds a reference, so the path must outlive the guard. It does, because archive is
        // declared first and locals are destroyed in reverse order.
        const fs::path& path;
        ~RemoveFile() {
            std::error_code ignored;
            // The error_code overload reports failure without throwing, which matters in a
            // destructor. A file that was never created is not an error here.
            fs::remove(path, ignored);
        }
    } remove_archive{archive};
    libraries::HttpGetOptions options;
    options.max_bytes = k_max_archive_bytes;
    options.total_time = limits.download;
    const auto reply = libraries::http_get(download, options, archive);
    if (!reply) {
        return fail("Failed to download board package zip: {}", reply.error().message);
    }
    // Failures name the address, so that a wrong branch or host can be seen.
    if (!libraries::is_success(reply->status)) {
        return fail("Board package download failed: HTTP {} ({})", reply->status,
                    platform::http::redact_url(download));
    }
    if (reply->over_limit) {
        return fail("Failed to read downloaded zip bytes: the archive exceeds {} bytes", k_max_archive_bytes);
    }
    // A success status does not prove the body is an archive, since a server may answer with an
    // HTML page. Checking the first bytes gives a clear message before the import starts.
    if (!libraries::starts_with_zip_magic(archive)) {
        return fail("Board package download is not a ZIP archive ({})", platform::http::redact_url(download));
    }
    // The result is built before the guard's destructor runs, so the archive stays on disk for the
    // whole import.
    return import_board_archive(roots, archive, subdirectory);
}

}  // namespace zarn::app::boards::package
