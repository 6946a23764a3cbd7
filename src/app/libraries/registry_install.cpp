/*
 * Finds the libraries a repository address offers and installs one library from an address.
 * Fetching tries the sources in a fixed order: a registry.json, then the library.json files of the
 * tree, and on GitHub the zip files of a release last. Installing chooses between an archive
 * download and single raw files, and falls back from one to the other where the outcome allows it.
 * Raw files are collected in a staging folder that is put in place after the quality gate has
 * passed. Concurrent downloads share one runner, and Gitee tree listings go through a process-wide
 * cache.
 */
#include "app/libraries/registry_install.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "app/libraries/install_debug_log.hpp"
#include "app/libraries/library_packages.hpp"
#include "app/libraries/registry_http.hpp"
#include "app/quality/gate/quality_gate.hpp"
#include "app/quality/identifiers/package_identifiers.hpp"
#include "app/quality/report/quality_report.hpp"
#include "app/quality/report/report_file.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "base/runtime/thread_pool.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/owned_folder.hpp"
#include "platform/http/http_client.hpp"

namespace zarn::app::libraries {

namespace fs = std::filesystem;

namespace {

// The shifts by 20 make these limits mebibytes, so the archive limit is 268435456 bytes. The raw
// limits work together: four files of the largest permitted size already fill the total of 64 MiB.
constexpr std::uint64_t k_archive_max_bytes = 256ull << 20;
constexpr std::uint64_t k_raw_file_max_bytes = 16ull << 20;
constexpr std::uint64_t k_raw_total_max_bytes = 64ull << 20;
constexpr std::size_t k_raw_max_files = 2000;
constexpr std::uint64_t k_document_max_bytes = 16ull << 20;

// Helpers of the blocking pool that joined one run; once the run is closed, a helper that starts late
// leaves at once, so that the caller never waits for a helper still queued behind busy workers.
struct HelperCrew {
    // Guards `closed` and `active`. A helper is counted under it before it touches anything of the
    // run, so the caller sees either a counted helper or one that will find the crew closed.
    std::mutex mutex;
    std::condition_variable idle;
    bool closed = false;
    std::size_t active = 0;
};

// Runs `run` over every job, at most `at_once` of them at the same time: on this thread and on helpers
// of the blocking pool. Once an outcome is fatal, jobs not yet begun are skipped. The outcomes in the
// order in which they finished.
template <class Job, class Run, class IsFatal>
auto run_concurrently(runtime::ThreadPool& pool, const std::vector<Job>& jobs, std::size_t at_once,
                      const Run& run, const IsFatal& is_fatal) {
    using Outcome = decltype(run(jobs.front()));
    // Guards `outcomes` alone; the jobs themselves run without it.
    std::mutex mutex;
    std::vector<Outcome> outcomes;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    const auto work = [&] {
        // The atomic increment hands each index to one thread. `stopped` is read before a job
        // begins, so a job already running when another one fails still finishes and adds its
        // outcome.
        for (std::size_t index = next++; index < jobs.size() && !stopped; index = next++) {
            Outcome outcome = run(jobs[index]);
            if (is_fatal(outcome)) {
                stopped = true;
            }
            const std::lock_guard lock(mutex);
            outcomes.push_back(std::move(outcome));
        }
    };
    // Shared ownership lets a helper that starts after the return still lock the crew. Such a
    // helper must not touch `work`, which lives on the caller's stack; the `closed` test keeps it
    // away.
    const auto crew = std::make_shared<HelperCrew>();
    // The count starts at 1 because the calling thread works as well: 5 jobs with 16 at once queue
    // 4 helpers. One job or none queues no helper at all.
    for (std::size_t count = 1; count < std::min(at_once, jobs.size()); ++count) {
        pool.execute([crew, &work] {
            {
                const std::lock_guard lock(crew->mutex);
                if (crew->closed) {
                    return;
                }
                ++crew->active;
            }
            work();
            // The count drops only after `work` has returned, since the caller is free to destroy
            // the captured state as soon as it reaches 0.
            const std::lock_guard lock(crew->mutex);
            --crew->active;
            crew->idle.notify_all();
        });
    }
    // The caller takes jobs itself, so the run completes even if the pool starts no helper in
    // time.
    work();
    std::unique_lock lock(crew->mutex);
    // Closing and waiting happen under the same lock. From here on no new helper can join, and the
    // wait covers those that already did, so the outcomes are complete when they are returned.
    crew->closed = true;
    crew->idle.wait(lock, [&] { return crew->active == 0; });
    return outcomes;
}

// The body of a successful GET as text; none on any failure.
std::optional<std::string> get_document(const std::string& url) {
    // Callers use this for sources that may well be absent, so a 404, a timeout and an oversized
    // body all look the same: the next source is tried.
    HttpGetOptions options;
    options.max_bytes = k_document_max_bytes;
    const auto reply = http_get(url, options);
    if (!reply || !is_success(reply->status) || reply->over_limit) {
        return std::nullopt;
    }
    return text::to_valid_utf8(reply->body);
}

std::optional<json::Value> get_json(const std::string& url) {
    const auto body = get_document(url);
    if (!body) {
        return std::nullopt;
    }
    // The byte-order mark is taken off before parsing, as JSON text does not begin with one.
    auto parsed = json::parse(text::strip_utf8_bom(*body));
    return parsed ? std::optional<json::Value>(std::move(*parsed)) : std::nullopt;
}

std::string api_base(const ServiceAddresses& addresses, const RepositoryContext& repository) {
    return repository.provider == RepositoryProvider::gitee
               ? addresses.gitee + "/api/v5/repos/" + repository.owner + "/" + repository.repository
               : addresses.github_api + "/repos/" + repository.owner + "/" + repository.repository;
}

std::optional<std::string> read_registry_json(const ServiceAddresses& addresses,
                                              const RepositoryContext& repository) {
    // None covers both a file that could not be fetched and one without a usable "libraries"
    // array, so a route moves on to its next source in either case.
    const auto body = get_document(raw_file_url(addresses, repository, "registry.json"));
    return body ? normalize_registry_document(*body, addresses, repository) : std::nullopt;
}

struct ScannedLibraries {
    json::Array entries;
    // Set when the tree holds a board manifest, so that a route can tell a board package from a
    // repository without libraries.
    bool has_board = false;
};

// Lists the whole tree in one request, then fetches the library.json files that lie outside board
// folders and turns each into an entry. A tree that cannot be read gives an empty result without
// the board flag.
ScannedLibraries scan_repository_libraries(const ServiceAddresses& addresses,
                                           const RepositoryContext& repository,
                                           runtime::ThreadPool& workers) {
    ScannedLibraries scanned;
    const auto listing =
        get_json(api_base(addresses, repository) + "/git/trees/" + repository.branch + "?recursive=1");
    const json::Value* tree = listing ? json::find_member(*listing, "tree") : nullptr;
    if (tree == nullptr || tree->kind() != json::Kind::array) {
        return scanned;
    }
    std::set<std::string> paths;
    collect_tree_blob_paths(tree->as_array(), paths);
    const std::vector<std::string> boards = board_manifest_dirs(paths);
    scanned.has_board = !boards.empty();
    std::vector<std::string> candidates;
    for (const std::string& path : paths) {
        if (path.size() < 12 || !path.ends_with("library.json")) {
            continue;
        }
        const std::string folder = repository_folder_of(path);
        // The added '/' keeps the match at folder borders: the board "boards/uno" covers
        // "boards/uno/libraries/Servo" but not "boards/uno2". A board at the root has the folder
        // "" and covers the whole repository.
        const bool inside_board = std::ranges::any_of(boards, [&](const std::string& board) {
            return board.empty() || board == folder || folder.starts_with(board + "/");
        });
        if (!inside_board) {
            candidates.push_back(path);
        }
    }
    // A manifest that cannot be fetched or parsed drops its own library and leaves the others.
    // Passing `paths` lets the entry address just those pictures that the tree holds.
    const auto fetch = [&](const std::string& path) -> std::optional<json::Value> {
        const std::string folder = repository_folder_of(path);
        const auto document = get_json(raw_file_url(addresses, repository, path));
        if (!document) {
            return std::nullopt;
        }
        return normalize_registry_entry(*document, addresses, repository,
                                        folder.empty() ? std::nullopt : std::optional<std::string>(folder), &paths);
    };
    // No outcome counts as fatal here, so each candidate is tried, up to 16 at a time.
    for (std::optional<json::Value>& entry :
         run_concurrently(workers, candidates, 16, fetch, [](const auto&) { return false; })) {
        if (entry) {
            scanned.entries.push_back(std::move(*entry));
        }
    }
    // The entries arrive in the order in which the downloads finished, so they are sorted by id
    // before they are shown. An entry without an id sorts as an empty text.
    std::ranges::stable_sort(scanned.entries, [](const json::Value& a, const json::Value& b) {
        return json::string_or(a, "id", "") < json::string_or(b, "id", "");
    });
    return scanned;
}

// Guesses the architecture from the file name, ignoring case. The longer names stand first because
// "esp32" is contained in them: "Blink-ESP32C3" gives "esp32c3", and "blink-uno" gives "avr". A
// name without a known part gives "*", the same value an entry has by default.
std::string release_architecture(std::string stem) {
    stem = text::to_ascii_lowercase(stem);
    for (const std::string_view known : {"esp32c5", "esp32c3", "esp32", "avr"}) {
        if (stem.find(known) != std::string::npos) {
            return std::string(known);
        }
    }
    return stem.find("uno") != std::string::npos ? "avr" : "*";
}

// Builds the entries straight from the assets, without reading the archives. Any missing part of
// the reply gives an empty array, which the caller treats as no release.
json::Array release_asset_entries(const ServiceAddresses& addresses, const RepositoryContext& repository) {
    json::Array entries;
    // One release is asked for, and the first element of the reply is used; its tag becomes the
    // version of each entry, or "latest" without a tag.
    const auto releases = get_json(api_base(addresses, repository) + "/releases?per_page=1");
    if (!releases || releases->kind() != json::Kind::array || releases->as_array().empty()) {
        return entries;
    }
    const json::Value& release = releases->as_array().front();
    const std::string version = json::string_or(release, "tag_name", "latest");
    const json::Value* assets = json::find_member(release, "assets", json::Kind::array);
    if (assets == nullptr) {
        return entries;
    }
    for (const json::Value& asset : assets->as_array()) {
        const std::string name = json::string_or(asset, "name", "");
        if (!name.ends_with(".zip")) {
            continue;
        }
        // Only the last extension goes, so "Servo-1.2.zip" keeps its version and gives the id
        // "Servo-1.2".
        const std::string stem = name.substr(0, name.rfind('.'));
        json::Object entry;
        entry.set("architectures", json::Array{json::Value{release_architecture(stem)}});
        entry.set("author", repository.owner);
        entry.set("description", "Release " + version);
        entry.set("icon", "");
        entry.set("id", stem);
        entry.set("name", stem);
        entry.set("url", json::string_or(asset, "browser_download_url", ""));
        entry.set("version", version);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::string> default_branch(const ServiceAddresses& addresses,
                                          const RepositoryContext& repository) {
    // None when the request fails or the reply has no such text. The two routes treat that
    // differently: one skips the scan, the other assumes "master".
    const auto information = get_json(api_base(addresses, repository));
    const std::string* branch = information ? json::find_string(*information, "default_branch") : nullptr;
    return branch != nullptr ? std::optional(*branch) : std::nullopt;
}

constexpr std::string_view k_board_repository =
    "Repository appears to be a board package. Please import it from Board Manager.";

// Returns the text of the address as it was served, without normalizing it into entries. Unlike
// get_document, it reports why a request gave nothing, because no other source follows it.
Result<std::string> plain_route(std::string_view url) {
    HttpGetOptions options;
    options.max_bytes = k_document_max_bytes;
    const HttpReply reply = ZARN_TRY(http_get(url, options));
    if (!is_success(reply.status)) {
        return fail("Request failed: " + status_text(reply.status));
    }
    if (reply.over_limit) {
        return fail(fmt::format("Download exceeds size limit ({} bytes)", k_document_max_bytes));
    }
    return text::to_valid_utf8(reply.body);
}

// Tries the cheap sources first: a registry.json needs one request per branch, whereas a scan
// needs a tree listing and one request for each library. The release entries are kept back until
// the scan has found nothing.
Result<std::string> github_route(std::string_view url, const ServiceAddresses& addresses,
                                 runtime::ThreadPool& workers) {
    const std::string host = address_host(addresses.github_web);
    // A raw address already names one file. It is tested before the web host because one host name
    // may contain the other, in which case the address would be split as a repository page.
    if (url.ends_with(".json") || url.find(address_host(addresses.github_raw)) != std::string_view::npos) {
        return plain_route(url);
    }
    const std::vector<std::string_view> pieces = text::split_all(url, '/');
    const auto at = std::ranges::find_if(
        pieces, [&](std::string_view piece) { return piece.find(host) != std::string_view::npos; });
    if (at == pieces.end() || pieces.end() - at < 3) {
        return plain_route(url);
    }
    RepositoryContext repository{RepositoryProvider::github, std::string(at[1]), std::string(at[2]), "main"};
    while (repository.repository.ends_with(".git")) {
        repository.repository.resize(repository.repository.size() - 4);
    }
    for (const std::string_view branch : {"main", "master"}) {
        repository.branch = std::string(branch);
        if (auto listing = read_registry_json(addresses, repository)) {
            return std::move(*listing);
        }
    }
    json::Array assets = release_asset_entries(addresses, repository);
    ScannedLibraries scanned;
    if (const auto branch = default_branch(addresses, repository)) {
        repository.branch = *branch;
        // "main" and "master" were asked above, so a registry.json is requested again only for a
        // default branch of another name.
        if (*branch != "main" && *branch != "master") {
            if (auto listing = read_registry_json(addresses, repository)) {
                return std::move(*listing);
            }
        }
        // The scan needs a real branch name. Without one, `scanned` stays empty and the release
        // entries decide.
        scanned = scan_repository_libraries(addresses, repository, workers);
    }
    if (!scanned.entries.empty()) {
        return registry_listing(std::move(scanned.entries));
    }
    // Libraries found outside the board folders have been returned by now. This test stands before
    // the release entries, so a board package is refused even if its release carries zip files.
    if (scanned.has_board) {
        return fail(std::string(k_board_repository));
    }
    if (!assets.empty()) {
        return registry_listing(std::move(assets));
    }
    return fail("No Releases (.zip) or Source (library.json) found.");
}

// Follows the same order as the GitHub route but has no release step, and it begins with "master"
// alone. An address it cannot split is an error rather than a plain download.
Result<std::string> gitee_route(std::string_view url, const ServiceAddresses& addresses,
                                runtime::ThreadPool& workers) {
    std::string address(url);
    while (address.ends_with(".git")) {
        address.resize(address.size() - 4);
    }
    // The slash belongs to the marker, so what follows it starts with the owner:
    // "host/o/libs/tree/x" gives "o" and "libs", and further parts are ignored.
    const std::string marker = address_host(addresses.gitee) + "/";
    const std::size_t at = address.find(marker);
    if (at == std::string::npos) {
        return fail("Invalid Gitee URL");
    }
    const std::vector<std::string_view> parts =
        text::split_all(std::string_view(address).substr(at + marker.size()), '/');
    if (parts.size() < 2) {
        return fail("Invalid Gitee Repo Format");
    }
    RepositoryContext repository{RepositoryProvider::gitee, std::string(parts[0]), std::string(parts[1]),
                                 "master"};
    if (auto listing = read_registry_json(addresses, repository)) {
        return std::move(*listing);
    }
    // When the default branch is unknown, "master" stands in, which skips the second registry.json
    // request and scans that branch.
    repository.branch = default_branch(addresses, repository).value_or("master");
    if (repository.branch != "master") {
        if (auto listing = read_registry_json(addresses, repository)) {
            return std::move(*listing);
        }
    }
    ScannedLibraries scanned = scan_repository_libraries(addresses, repository, workers);
    if (!scanned.entries.empty()) {
        return registry_listing(std::move(scanned.entries));
    }
    if (scanned.has_board) {
        return fail(std::string(k_board_repository));
    }
    return fail("No library.json found in this Gitee repository.");
}

// How an archive download ended: installed, or a text with whether another route may still try.
struct ArchiveOutcome {
    // `unavailable` means that this address did not deliver an archive, so another one is worth a
    // try. `failed` is for local problems, the size limit and a refused package. For `installed`,
    // the text is what install_library_package returned.
    enum class Kind { installed, unavailable, failed } kind;
    std::string text;
};

// Quotes a path for the log and puts a backslash before quotes and backslashes, so the end of the
// path stays recognizable: a"b is written as "a\"b".
std::string debug_form(const fs::path& path) {
    std::string quoted = "\"";
    for (const char c : path.string()) {
        if (c == '"' || c == '\\') {
            quoted.push_back('\\');
        }
        quoted.push_back(c);
    }
    return quoted + "\"";
}

// The server chooses this text and it goes into log and error lines, so a value with anything but
// tabs and printable ASCII is replaced as a whole. Bytes above 0x7f fail the test whether char is
// signed or not.
std::string visible_content_type(const std::optional<std::string>& type) {
    if (!type || !std::ranges::all_of(*type, [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); })) {
        return "unknown";
    }
    return *type;
}

// Downloads into a file of its own under the temporary folder and hands it to the package
// installer. The order of the checks matters: transfer, status, size, then the first bytes, so
// that the message names the earliest cause.
ArchiveOutcome download_library_archive(std::string_view address, std::string_view scope,
                                        const std::optional<std::string>& subfolder,
                                        const UrlInstallPlaces& places, const ServiceAddresses& addresses) {
    const fs::path data_root = places.roots.data_root;
    append_install_debug_log(data_root, "Downloading archive: " + platform::http::redact_url(address));
    HttpGetOptions options;
    options.max_bytes = k_archive_max_bytes;
    // "identity" asks the server for the body without a content coding, as the file must hold the
    // bytes of the archive itself.
    if (address_host(address) == address_host(addresses.gitee)) {
        options.user_agent = "Zarn-Desktop/1.0 (compatible; curl)";
        options.headers.push_back("Accept-Encoding: identity");
    }
    const auto id = uuid::random_uuid_v4();
    if (!id) {
        return {ArchiveOutcome::Kind::failed, "Failed to save downloaded archive: " + id.error().message};
    }
    const fs::path archive = places.temp_root / ("zarn_lib_" + uuid::to_hyphenated_text(*id) + ".zip");
    // Declared before the request, so its destructor runs on each return below, after a failed
    // download as well as after an install.
    const platform::fs::OwnedFolder removed_at_end(archive);
    const auto reply = http_get(address, options, archive);
    if (!reply) {
        // http_get marks a local file problem by this prefix alone, and 21 is its length. The
        // texts must stay in step: with a changed prefix, a full disk would count as an
        // unavailable address and start another download.
        const bool saving = reply.error().message.starts_with("Failed to save file: ");
        return {saving ? ArchiveOutcome::Kind::failed : ArchiveOutcome::Kind::unavailable,
                saving ? "Failed to save downloaded archive: " + reply.error().message.substr(21)
                       : "Download failed: " + reply.error().message};
    }
    append_install_debug_log(data_root, "Archive HTTP " + status_text(reply->status) +
                                            ", content-type: " + visible_content_type(reply->content_type));
    if (!is_success(reply->status)) {
        return {ArchiveOutcome::Kind::unavailable, "Archive HTTP " + status_text(reply->status)};
    }
    if (reply->over_limit) {
        return {ArchiveOutcome::Kind::failed,
                fmt::format("Download exceeds size limit ({} bytes)", k_archive_max_bytes)};
    }
    // A sign-in or error page can come with a success status. It counts as unavailable, so the
    // caller may still try its other route.
    if (!starts_with_zip_magic(archive)) {
        return {ArchiveOutcome::Kind::unavailable,
                "Server did not return a ZIP archive (" + visible_content_type(reply->content_type) + ")"};
    }
    append_install_debug_log(
        data_root, fmt::format("Archive downloaded ({} bytes); running package quality gate", reply->bytes));
    auto installed =
        install_library_package(archive, scope, subfolder, PackageSource::registry, data_root / "libraries");
    if (!installed) {
        return {ArchiveOutcome::Kind::failed, installed.error().message};
    }
    return {ArchiveOutcome::Kind::installed, std::move(*installed)};
}

// "#subdir=path" or "#path" after the address; a bare '#' is refused.
Result<std::optional<std::string>> subfolder_of(std::string_view fragment, bool present) {
    // `present` keeps an address without '#' apart from one that ends in it, since the fragment is
    // empty in both cases.
    if (!present) {
        return std::nullopt;
    }
    // The registry entries use both forms: "#subdir=Sensors/Temp" on GitHub addresses and
    // "#Sensors/Temp" on Gitee locators. Both give "Sensors/Temp".
    if (fragment.starts_with("subdir=")) {
        fragment.remove_prefix(7);
    }
    return ZARN_TRY(normalize_package_relative_path(fragment));
}

// An archive address of the GitHub API ("/repos/o/r/zipball/ref") as the branch archive on the web
// host; a ref may hold '/' ("feature/x").
std::string rewrite_api_archive(std::string address, const ServiceAddresses& addresses) {
    // Any address that lacks one of the expected parts is returned unchanged, which the caller
    // takes as the sign that there is no second address to try.
    const std::size_t repos = address.find("/repos/");
    if (address.find(address_host(addresses.github_api)) == std::string::npos ||
        address.find("/zipball/") == std::string::npos || repos == std::string::npos) {
        return address;
    }
    // The 7 skips "/repos/". From "/repos/o/libs/zipball/feature/x?a=1" the pieces are "o",
    // "libs", "zipball", "feature" and "x?a=1"; the ref is joined again from the fourth on and cut
    // at '?', which gives "o/libs/archive/refs/heads/feature/x.zip".
    std::string_view rest = std::string_view(address).substr(repos + 7);
    rest = rest.substr(0, rest.find("/repos/"));
    const std::vector<std::string_view> pieces = text::split_all(rest, '/');
    if (pieces.size() < 4) {
        return address;
    }
    std::string ref(pieces[3]);
    for (std::size_t index = 4; index < pieces.size(); ++index) {
        ref += "/" + std::string(pieces[index]);
    }
    return fmt::format("{}/{}/{}/archive/refs/heads/{}.zip", addresses.github_web, pieces[0], pieces[1],
                       ref.substr(0, ref.find('?')));
}

// Chooses the way to the package. An address that is no Gitee locator is downloaded as an archive.
// For Gitee the subfolder decides the order: a whole repository starts with the archive, a
// subfolder with its raw files, which spares the download of everything around it.
Result<std::string> run_route(std::string_view address, const std::optional<std::string>& subfolder,
                              std::string_view scope, const UrlInstallPlaces& places,
                              const ServiceAddresses& addresses, runtime::ThreadPool& workers) {
    const std::optional<GiteeLocator> gitee = ZARN_TRY(parse_gitee_locator(address, addresses));
    const fs::path libraries_root = places.roots.data_root / "libraries";
    if (!gitee) {
        const std::string branch_archive = rewrite_api_archive(std::string(address), addresses);
        ArchiveOutcome outcome =
            download_library_archive(branch_archive, scope, subfolder, places, addresses);
        // A tag or commit has no branch archive; the API address itself redirects to the archive of any ref.
        if (outcome.kind == ArchiveOutcome::Kind::unavailable && branch_archive != address) {
            // Reached only if the rewritten address differs from the given one, so the same
            // address is not asked twice.
            append_install_debug_log(places.roots.data_root,
                                     "Branch archive unavailable; trying the API archive: " + outcome.text);
            outcome = download_library_archive(address, scope, subfolder, places, addresses);
        }
        if (outcome.kind == ArchiveOutcome::Kind::installed) {
            return outcome.text;
        }
        return fail(std::move(outcome.text));
    }
    const std::string archive_url = gitee_archive_url(*gitee, addresses);
    if (!subfolder) {
        ArchiveOutcome outcome =
            download_library_archive(archive_url, scope, std::nullopt, places, addresses);
        if (outcome.kind == ArchiveOutcome::Kind::installed) {
            return outcome.text;
        }
        // A refused package or a full disk ends the install here; only an archive that was not
        // delivered leads on to the raw files.
        if (outcome.kind == ArchiveOutcome::Kind::failed) {
            return fail(std::move(outcome.text));
        }
        append_install_debug_log(places.roots.data_root,
                                 "Gitee archive unavailable; trying raw files: " + outcome.text);
        auto raw = install_library_from_repository(*gitee, std::nullopt, scope, libraries_root,
                                                   places.roots.data_root, addresses, workers);
        if (raw) {
            return raw;
        }
        // Both causes are reported, since the second error alone would hide why the fallback was
        // needed.
        return fail("Gitee archive: " + outcome.text + "\nGitee raw fallback: " + raw.error().message);
    }
    auto raw = install_library_from_repository(*gitee, subfolder, scope, libraries_root,
                                               places.roots.data_root, addresses, workers);
    if (raw) {
        return raw;
    }
    // Any raw failure leads to the archive, unlike the other order, where a failed archive can end
    // the install at once.
    append_install_debug_log(places.roots.data_root,
                             "Gitee fast raw install unavailable; trying archive: " + raw.error().message);
    ArchiveOutcome outcome = download_library_archive(archive_url, scope, subfolder, places, addresses);
    if (outcome.kind == ArchiveOutcome::Kind::installed) {
        return outcome.text;
    }
    return fail("Gitee raw: " + raw.error().message + "\nGitee archive fallback: " + outcome.text);
}

struct GiteeTreeEntry {
    // Relative to the tree that was listed, not to the repository root: the listing of "Sensors"
    // names "Temp", not "Sensors/Temp".
    std::string path;
    std::string type;
    std::string sha;
    std::uint64_t size = 0;  // as the listing declares it; 0 when it does not
};

// Tree listings of the last minute, by service, owner, repo, sha and depth: a subfolder walk and a
// retry do not list one tree twice.
struct CachedTree {
    std::chrono::steady_clock::time_point fetched;
    std::vector<GiteeTreeEntry> entries;
};

// A static inside the function is created on the first call, and the language makes that safe for
// several threads. All installs of the process share it.
runtime::PoisonMutex<std::map<std::string, CachedTree>>& gitee_tree_cache() {
    static runtime::PoisonMutex<std::map<std::string, CachedTree>> cache;
    return cache;
}

// A number too large for 64 bits becomes the largest value, so the total check refuses it instead
// of taking it for unknown. Any other kind, such as a text or a negative number, counts as 0.
std::uint64_t declared_size(const json::Value& item) {
    const json::Value* size = item.as_object().find("size");
    if (size == nullptr) {
        return 0;
    }
    return size->kind() == json::Kind::u64    ? size->as_u64()
           : size->kind() == json::Kind::u128 ? std::numeric_limits<std::uint64_t>::max()
                                              : 0;
}

// Also serves as a mark: the installer compares an outcome's error with this text to recognize the
// shared limit, so both sides must call this function.
std::string total_limit_text() {
    return fmt::format("Download exceeds size limit ({} bytes)", k_raw_total_max_bytes);
}

// Answers from the cache when it can; otherwise it asks the service and stores the listing. Only a
// listing that passed all the checks is stored, so a failure is asked again next time.
Result<std::vector<GiteeTreeEntry>> fetch_gitee_tree(const GiteeLocator& locator, std::string_view sha,
                                                     bool recursive, const fs::path& data_root,
                                                     const ServiceAddresses& addresses) {
    // The depth is part of the key because a flat and a recursive listing of one tree differ.
    const std::string key = addresses.gitee + "|" + locator.owner + "/" + locator.repo + "/" +
                            std::string(sha) + ":" + (recursive ? "true" : "false");
    {
        // The inner block gives the lock back before the request. Other installs then do not wait
        // for the transfer, and the lock can be taken again at the end. A damaged cache counts as
        // a miss.
        auto cache = gitee_tree_cache().lock();
        const auto found = cache.damaged() ? cache->end() : cache->find(key);
        if (found != cache->end() &&
            std::chrono::steady_clock::now() - found->second.fetched < std::chrono::seconds(60)) {
            return found->second.entries;
        }
    }
    // `sha` may also be a branch name, and it has to stay one segment of the address: "feature/x"
    // is sent as "feature%2Fx". The encoder keeps '/', so it is replaced afterwards.
    const std::string address = addresses.gitee + "/api/v5/repos/" + encode_path_segments(locator.owner) +
                                "/" + encode_path_segments(locator.repo) + "/git/trees/" +
                                text::replace_all(encode_path_segments(sha), "/", "%2F") +
                                (recursive ? "?recursive=1" : "");
    append_install_debug_log(data_root, "Fetching tree: " + platform::http::redact_url(address));
    HttpGetOptions options;
    options.max_bytes = k_document_max_bytes;
    const auto reply = http_get(address, options);
    if (!reply) {
        return fail("Gitee tree API failed: " + reply.error().message);
    }
    if (!is_success(reply->status)) {
        return fail("Gitee tree API error: " + status_text(reply->status));
    }
    const auto parsed = json::parse(reply->body);
    if (!parsed || reply->over_limit) {
        return fail("Parse tree JSON failed: " +
                    (parsed ? std::string("the listing is too large") : parsed.error().message));
    }
    const json::Value* tree = json::find_member(*parsed, "tree");
    if (tree == nullptr || tree->kind() != json::Kind::array) {
        return fail("Gitee tree has no 'tree' array");
    }
    // A cut listing would install a library without some of its files.
    if (const json::Value* truncated = parsed->as_object().find("truncated");
        truncated != nullptr && truncated->kind() == json::Kind::boolean && truncated->as_bool()) {
        return fail("Gitee tree listing is truncated; the package has too many files for the raw install");
    }
    std::vector<GiteeTreeEntry> entries;
    // Items without a path or a type are left out. A missing sha becomes empty, and the subfolder
    // walk does not accept such an entry.
    for (const json::Value& item : tree->as_array()) {
        const std::string* path = json::find_string(item, "path");
        const std::string* type = json::find_string(item, "type");
        if (path != nullptr && type != nullptr) {
            entries.push_back({*path, *type, json::string_or(item, "sha", ""), declared_size(item)});
        }
    }
    auto cache = gitee_tree_cache().lock();
    if (!cache.damaged()) {
        (*cache)[key] = CachedTree{std::chrono::steady_clock::now(), entries};
    }
    return entries;
}

struct FileJob {
    std::string path;
    std::string address;
    fs::path destination;
    // Points to the budget on the installer's stack. It stays valid because run_concurrently
    // returns only after the helpers that joined have finished.
    SharedByteBudget* total;
};

struct FileOutcome {
    // Outcomes come back in finishing order, so each one carries its path for the error text.
    std::string path;
    std::expected<std::uint64_t, std::string> bytes;
};

FileOutcome download_repository_file(const FileJob& job) {
    HttpGetOptions options;
    options.max_bytes = k_raw_file_max_bytes;
    options.shared_budget = job.total;
    const auto reply = http_get(job.address, options, job.destination);
    // Looked at before the reply, because passing the shared limit also ends a GET as over its own
    // limit. Without this order the message would name the limit for one file. A file that
    // completed after the budget ran out is reported the same way.
    if (job.total->exhausted()) {
        return {job.path, std::unexpected(total_limit_text())};
    }
    if (!reply) {
        return {job.path, std::unexpected(reply.error().message)};
    }
    if (!is_success(reply->status)) {
        return {job.path, std::unexpected("HTTP " + status_text(reply->status))};
    }
    if (reply->over_limit) {
        return {job.path,
                std::unexpected(fmt::format("Download exceeds size limit ({} bytes)", k_raw_file_max_bytes))};
    }
    return {job.path, reply->bytes};
}

}  // namespace

// Makes the next listing come from the service again, even within the minute for which a cached
// one is used.
void forget_registry_trees() {
    auto cache = gitee_tree_cache().lock();
    if (!cache.damaged()) {
        cache->clear();
    }
}

Result<std::string> fetch_custom_registry_entries(std::string_view url,
                                                  const std::optional<std::string>& provider,
                                                  const ServiceAddresses& addresses,
                                                  runtime::ThreadPool& workers) {
    const std::string chosen = text::to_ascii_lowercase(text::trim_white_space(provider.value_or("auto")));
    // Gitee is looked for first, so an address that contains both hosts goes there. An address
    // with neither host is fetched as a plain document.
    if (chosen.empty() || chosen == "auto") {
        if (url.find(address_host(addresses.gitee)) != std::string_view::npos) {
            return gitee_route(url, addresses, workers);
        }
        if (url.find(address_host(addresses.github_web)) != std::string_view::npos) {
            return github_route(url, addresses, workers);
        }
        return plain_route(url);
    }
    if (chosen == "gitee") {
        return gitee_route(url, addresses, workers);
    }
    // A chosen GitHub provider still needs the web host in the address, since the route finds
    // owner and repository by it.
    if (chosen == "github") {
        return url.find(address_host(addresses.github_web)) != std::string_view::npos
                   ? github_route(url, addresses, workers)
                   : plain_route(url);
    }
    // An unknown provider name is no error here: the address is fetched as it stands.
    return plain_route(url);
}

// Installs from single files in phases: find the tree, list and check its files, prepare the
// staging folder, download, pass the gate, activate. The checks on the listing come before
// anything is written to the library folders or any package file is requested.
Result<std::string> install_library_from_repository(const GiteeLocator& locator,
                                                    const std::optional<std::string>& subfolder,
                                                    std::string_view scope, const fs::path& libraries_root,
                                                    const fs::path& data_root,
                                                    const ServiceAddresses& addresses,
                                                    runtime::ThreadPool& workers) {
    append_install_debug_log(data_root, "Gitee raw: owner=" + locator.owner + ", repo=" + locator.repo +
                                            ", branch=" + locator.branch + ", subdir=" +
                                            (subfolder ? "Some(" + debug_form(*subfolder) + ")" : "None"));
    std::optional<std::string> folder;
    if (subfolder) {
        // Normalized here as well, since the function can be called directly and not only with a
        // subfolder taken from an address.
        folder = ZARN_TRY(normalize_package_relative_path(*subfolder));
    }
    // Starts as the branch name, which stands for the root tree, and becomes a real sha with each
    // folder entered. For "Sensors/Temp" the branch is listed to find "Sensors", that tree to find
    // "Temp", and the last one is then listed with all its files.
    std::string sha = locator.branch;
    if (folder) {
        for (const std::string_view segment : text::split_all(*folder, '/')) {
            if (segment.empty()) {
                continue;
            }
            const auto listing = ZARN_TRY(fetch_gitee_tree(locator, sha, false, data_root, addresses));
            // The type has to match too, because a file can bear the name of the wanted segment.
            const auto found = std::ranges::find_if(listing, [&](const GiteeTreeEntry& entry) {
                return entry.type == "tree" && entry.path == segment && !entry.sha.empty();
            });
            if (found == listing.end()) {
                return fail("Subfolder '" + *folder + "' not found under '" + locator.branch + "'");
            }
            sha = found->sha;
        }
    }
    std::vector<std::string> files;
    std::uint64_t declared_total = 0;
    for (const GiteeTreeEntry& entry : ZARN_TRY(fetch_gitee_tree(locator, sha, true, data_root, addresses))) {
        if (entry.type == "blob" && !entry.path.empty()) {
            files.push_back(entry.path);
            // Adds without wrapping around: the sum so far is first cut to the room left for this
            // size. With 10 so far and an entry of the largest value, the result is that largest
            // value, not 9.
            declared_total =
                std::min(declared_total, std::numeric_limits<std::uint64_t>::max() - entry.size) + entry.size;
        }
    }
    if (files.empty()) {
        return fail("No files found" + (folder ? " under '" + *folder + "'" : std::string()));
    }
    append_install_debug_log(data_root, fmt::format("{} files to download", files.size()));
    // An exact match, so the manifest must lie directly in the chosen folder; one in a deeper
    // folder does not count.
    if (std::ranges::find(files, "library.json") == files.end()) {
        return fail("library.json not found in target directory");
    }
    // Exactly 2000 files still pass.
    if (files.size() > k_raw_max_files) {
        return fail(
            fmt::format("Registry package has too many files: {} > {}", files.size(), k_raw_max_files));
    }
    // What the listing declares is refused before any download; what the files really bring is
    // charged while they arrive.
    if (declared_total > k_raw_total_max_bytes) {
        return fail(total_limit_text());
    }
    // The scope becomes a folder name in the next step, so it is checked before it is joined to a
    // path.
    if (!quality::is_valid_package_identifier(scope, false)) {
        return fail("Library install scope contains unsafe characters");
    }
    const fs::path scope_folder = libraries_root / scope;
    std::error_code error;
    fs::create_directories(scope_folder, error);
    if (error) {
        return fail("mkdir failed: " + error.message());
    }
    // The random part keeps two installs into the same scope from sharing a staging folder, which
    // lies beside the final one.
    const fs::path staging =
        scope_folder / (std::string(k_staging_prefix) + uuid::to_hyphenated_text(ZARN_TRY(uuid::random_uuid_v4())));
    fs::create_directories(staging, error);
    if (error) {
        return fail("staging mkdir failed: " + error.message());
    }
    // Takes over the staging folder before the first step that can fail with files in it; it gives
    // the folder up at the very end.
    platform::fs::OwnedFolder owned(staging);
    SharedByteBudget budget(k_raw_total_max_bytes);
    const RepositoryContext repository{RepositoryProvider::gitee, locator.owner, locator.repo,
                                       locator.branch};
    std::vector<FileJob> jobs;
    // All paths are checked and their folders made before the first download starts, so one bad
    // path costs no transfer.
    for (const std::string& path : files) {
        const auto normalized = engine::libraries::normalize_slashes(path);
        if (!normalized) {
            return fail("Unsafe registry package path: " + path);
        }
        const fs::path destination = staging / *normalized;
        // http_get creates the file but not the folders above it, so these must exist first.
        fs::create_directories(destination.parent_path(), error);
        if (error) {
            return fail("Failed to create staging directory for " + path + ": " + error.message());
        }
        // The listing counts from the chosen folder while raw addresses count from the repository
        // root, so the folder goes in front: "src/a.cpp" under "Temp" is fetched from
        // "Temp/src/a.cpp". The file itself is stored without that folder.
        jobs.push_back({path, raw_file_url(addresses, repository, folder ? *folder + "/" + path : path),
                        destination, &budget});
    }
    const auto failed = [](const FileOutcome& outcome) { return !outcome.bytes.has_value(); };
    std::uint64_t total = 0;
    // Up to 12 files at a time; the first failure keeps the remaining ones from starting. Skipped
    // files leave no outcome, so the loop must return at a failure: only without one do the
    // outcomes cover all files.
    for (const FileOutcome& outcome : run_concurrently(workers, jobs, 12, download_repository_file, failed)) {
        if (!outcome.bytes) {
            // The shared limit concerns the package as a whole, so its message does not name the
            // file that happened to reach it.
            if (outcome.bytes.error() == total_limit_text()) {
                return fail(total_limit_text());
            }
            return fail("Failed to download registry file " + outcome.path + ": " + outcome.bytes.error());
        }
        total += *outcome.bytes;
    }
    append_install_debug_log(data_root, fmt::format("Downloaded {}/{} files ({} bytes) into staging",
                                                    files.size(), files.size(), total));
    // The gate judges the files as they were downloaded, before the report and the marker are
    // added to the folder.
    const records::PackageQualityReport report = ZARN_TRY(quality::gate_package_folder(
        staging, quality::k_library_folder_limits, quality::BlockManifest::optional));
    if (auto rejection = quality::format_quality_rejection(report)) {
        return fail(std::move(*rejection));
    }
    // The id is read from the staged files themselves and becomes the name of the final folder, so
    // neither the address nor a registry entry decides it.
    const std::string id = ZARN_TRY(read_library_id(staging));
    append_install_debug_log(data_root, "Library id=" + id + " passed quality gate");
    ZARN_TRY(quality::write_quality_report(staging, report));
    ZARN_TRY(write_install_marker(staging, PackageSource::registry));
    // Comes after the report and the marker, so the library already has both when it appears under
    // its id. If it fails, the staging folder still has its owner.
    ZARN_TRY(activate_staged_library(staging, scope_folder / id));
    owned.release();
    return id;
}

// Resolves the scope, splits the address at '#' and runs the route, with log lines around all of
// it.
Result<std::string> install_library_from_url(std::string_view url, std::string_view board,
                                             const std::optional<std::string>& board_package_id,
                                             const UrlInstallPlaces& places,
                                             const ServiceAddresses& addresses,
                                             runtime::ThreadPool& workers) {
    const fs::path& data_root = places.roots.data_root;
    append_install_debug_log(data_root, "=== install_library_from_url START ===");
    append_install_debug_log(data_root, "zarn_root_dir = " + debug_form(data_root));
    append_install_debug_log(data_root,
                             "url = " + platform::http::redact_url(url) + ", board = " + std::string(board));
    // The steps sit in a lambda because ZARN_TRY returns from the function around it. An early
    // error thus still reaches the result and END lines of the log.
    const auto installed = [&]() -> Result<std::string> {
        const std::string scope =
            ZARN_TRY(resolve_library_install_scope(places.roots, board, board_package_id));
        const std::size_t hash = url.find('#');
        const std::optional<std::string> subfolder = ZARN_TRY(subfolder_of(
            hash == std::string_view::npos ? "" : url.substr(hash + 1), hash != std::string_view::npos));
        // Without a '#', `hash` is npos and substr takes the whole address.
        return run_route(url.substr(0, hash), subfolder, scope, places, addresses, workers);
    }();
    append_install_debug_log(
        data_root, installed ? "Install OK: " + *installed : "Install FAILED: " + installed.error().message);
    append_install_debug_log(data_root, "=== install_library_from_url END ===");
    return installed;
}

}  // namespace zarn::app::libraries
