/*
 * Installs and removes board platforms with the tools they need. A plan is first worked out from
 * the indexes alone; its archives are then downloaded and verified, unpacked into a staging folder
 * below the data folder and renamed to their final place. Tools go in before the platform, so a
 * new platform folder appears only once its tools are there, and older versions are removed only
 * after that. Progress lines go to the caller's sink, while failures travel back as results and
 * stop the remaining steps.
 */
#include "cli/core_commands/core_install.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "cli/core_commands/staging_folders.hpp"
#include "engine/sysroot/version_text.hpp"
#include "platform/archive/archive_extract.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/path_guard.hpp"
#include "platform/fs/temp_file.hpp"
#include "platform/http/http_client.hpp"

namespace zarn::cli {

namespace fs = std::filesystem;

namespace {

// 8 GiB. Compared with the size the index states, before anything is requested.
constexpr std::uint64_t k_max_archive_bytes = 8ULL * 1024 * 1024 * 1024;
// The largest real board packages (ESP32 toolchains and precompiled SDK libraries) unpack to under
// 2 GiB; the expansion ratio keeps its default.
constexpr platform::archive::ExtractLimits k_extract_limits{4ULL * 1024 * 1024 * 1024, 2'000'000};
// Matched with exactly this case at the start of a checksum; the hex digits after it may be in
// either case.
constexpr std::string_view k_sha256_prefix = "SHA-256:";

// Removes a folder tree on destruction unless it was kept: unpacking never leaves half a package.
class RemovedUnlessKept {
public:
    explicit RemovedUnlessKept(fs::path path) : m_path(std::move(path)) {}
    // The error code overload is used because a destructor must not throw. A path that was never
    // created is no error, so the guard can be set up before the folder exists.
    ~RemovedUnlessKept() {
        if (!m_kept) {
            std::error_code ignored;
            fs::remove_all(m_path, ignored);
        }
    }
    // With a copy, two guards would own one tree, and the first to go would delete it while the
    // other still counts on it.
    RemovedUnlessKept(const RemovedUnlessKept&) = delete;
    RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;

    // Called once the staged folder has been renamed to its destination.
    void keep() { m_kept = true; }

private:
    fs::path m_path;
    bool m_kept = false;
};

// Judges an archive by its index entry alone, so a bad one fails the plan before any download. The
// file name is later joined to the downloads folder and therefore has to be a plain name. The
// address is itself a result: a failed one passes here, is shown as empty by `plan_sources` and
// makes `fetch_archive` report its error.
Result<void> check_archive_source(const ArchiveSource& archive, std::string_view id) {
    if (!platform::fs::is_safe_file_name(archive.file_name) || archive.file_name.starts_with('.')) {
        return fail("{} has an invalid archive file name", id);
    }
    if (archive.url && archive.url->empty()) {
        return fail("{} has no download address", id);
    }
    // The size bounds the download: an archive without one is never requested.
    if (!archive.size) {
        return fail("{} is refused: {}", id, archive.size.error().message);
    }
    return {};
}

// Hashes in pieces of 64 KiB, so an archive of any size needs the same memory. The result is
// compared with lower-cased digests.
Result<std::string> file_sha256(const fs::path& file) {
    const auto fd = ZARN_TRY(platform::fs::open_regular_no_follow(file));
    hash::Sha256 hasher;
    auto buffer = std::make_unique<char[]>(64 * 1024);
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer.get(), 64 * 1024);
        // A signal interrupted the read before it got any data: the same read is tried again.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return fail("Cannot read {}: {}", file.string(), std::generic_category().message(errno));
        }
        // A count of zero is the end of the file; only then is the digest complete.
        if (count == 0) {
            return hasher.finish_hex();
        }
        hasher.update(std::string_view(buffer.get(), static_cast<size_t>(count)));
    }
}

std::string lower_case(std::string_view text) {
    std::string lowered(text);
    // Takes `unsigned char` because `std::tolower` is undefined for the negative values a plain
    // `char` can have.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// Fetches one archive into the downloads folder unless a verified copy is already there.
// `fetched` collects the files this run created, so a failed run can take them back.
Result<void> fetch_archive(const ArchiveSource& archive, std::string_view kind, std::string_view id,
                           const fs::path& folder, const LineSink& out, std::vector<fs::path>& fetched) {
    // Judged by its text before anything is looked at, so that a refusal tells nothing of a file.
    if (!archive.url) {
        return fail("Error downloading {} {}: {}", kind, id, archive.url.error().message);
    }
    const fs::path file = folder / archive.file_name;
    std::error_code error;
    if (platform::fs::disk::exists(file)) {
        // A copy that passes is used without a request and is not added to `fetched`, so a run
        // that fails later leaves it in place. One that does not pass, such as a file cut short,
        // is deleted and downloaded anew.
        if (verify_archive(file, archive)) {
            out(fmt::format("{} already downloaded", id));
            return {};
        }
        fs::remove(file, error);
    }
    if (!archive.size) {
        return fail("Error downloading {} {}: {}", kind, id, archive.size.error().message);
    }
    if (*archive.size > k_max_archive_bytes) {
        return fail("Error downloading {} {}: the archive is larger than {} bytes", kind, id,
                    k_max_archive_bytes);
    }
    fs::create_directories(folder, error);
    const platform::http::DownloadRequest request{
        *archive.url,
        file,
        {*archive.size, std::chrono::hours(1), 10},
        nullptr,
        nullptr,
        *archive.size};
    if (auto written = platform::http::download_to_file(request); !written) {
        return fail("Error downloading {} {}: {}", kind, id, written.error().message);
    }
    // Recorded before it is verified, so that a file with the wrong content is also taken back
    // when the run fails.
    fetched.push_back(file);
    if (auto verified = verify_archive(file, archive); !verified) {
        return fail("Error downloading {} {}: {}", kind, id, verified.error().message);
    }
    out(fmt::format("{} downloaded", id));
    return {};
}

// Unpacks an archive below `tmp`, adds `installed_json` when given and only then moves the
// complete folder to `destination`.
Result<void> unpack_into_place(const fs::path& archive_file, const fs::path& destination, const fs::path& tmp,
                               const std::optional<std::string>& installed_json) {
    std::error_code error;
    fs::create_directories(tmp, error);
    if (error) {
        return fail("Cannot create {}: {}", tmp.string(), error.message());
    }
    // The staging folder lies below the data folder, as the destination does, because a rename
    // cannot cross file systems.
    const fs::path unpacked = tmp / ZARN_TRY(staging_folder_name("package"));
    // Set up before the extraction, so whichever later step fails, the partly filled folder is
    // removed on return.
    RemovedUnlessKept cleanup(unpacked);
    ZARN_TRY(platform::archive::extract_archive(
        {archive_file, unpacked, platform::archive::RootFolder::strip, k_extract_limits}));
    // Written while the folder is still staged: a platform folder never appears in its final place
    // without this file.
    if (installed_json) {
        ZARN_TRY(platform::fs::write_file_atomically(unpacked / "installed.json", *installed_json));
    }
    fs::create_directories(destination.parent_path(), error);
    if (error) {
        return fail("Cannot create {}: {}", destination.parent_path().string(), error.message());
    }
    // Does not replace an existing destination: if one has appeared meanwhile, this fails and the
    // staged copy is removed.
    if (auto moved = platform::fs::rename_no_replace(unpacked, destination); !moved) {
        return fail("Cannot move {} into place: {}", destination.string(), moved.error().text());
    }
    cleanup.keep();
    return {};
}

// Downloads the tools in plan order, then the platform, and stops at the first failure. All files
// this run downloaded are then deleted, including those already verified.
Result<void> fetch_all(const InstallPlan& plan, const CoreFolders& folders, const LineSink& out) {
    const fs::path archives = folders.downloads / "packages";
    std::vector<fs::path> fetched;
    // A lambda, because `ZARN_TRY` returns from the function around it: the return ends only the
    // fetching, and the cleanup below still runs.
    const auto fetch = [&]() -> Result<void> {
        for (const ToolDownload& tool : plan.tools) {
            ZARN_TRY(fetch_archive(tool.archive, "tool",
                                   release_id(tool.id.packager, tool.id.name, tool.id.version), archives, out,
                                   fetched));
        }
        const PlatformRelease& platform = plan.platform;
        return fetch_archive(platform.archive, "platform",
                             release_id(platform.vendor, platform.architecture, platform.version), archives,
                             out, fetched);
    };
    auto result = fetch();
    if (!result) {
        for (const fs::path& file : fetched) {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    }
    return result;
}

}  // namespace

// For vendor arduino, architecture avr and version 1.8.6 this is
// packages/arduino/hardware/avr/1.8.6 below the data folder. `installed_versions` lists the parent
// of this folder, so the two layouts must change together.
fs::path platform_folder(const fs::path& data, std::string_view vendor, std::string_view architecture,
                         std::string_view version) {
    return data / "packages" / vendor / "hardware" / architecture / version;
}

// Several platforms can name the same tool version and share this folder, which is why
// `install_plan` looks for it first.
fs::path tool_folder(const fs::path& data, const ToolReference& tool) {
    return data / "packages" / tool.packager / "tools" / tool.name / tool.version;
}

// Resolves the request to one release, its tools and their archives for this machine, without
// downloading or writing anything. It succeeds only when every tool is found and has an archive
// for the machine. Without a version in the request, the choice is left to
// `find_platform_release`.
Result<InstallPlan> plan_install(const std::vector<PackageIndex>& indexes, const PlatformSpec& spec,
                                 std::string_view machine) {
    const std::string wanted = spec.version ? release_id(spec.vendor, spec.architecture, *spec.version)
                                            : fmt::format("{}:{}", spec.vendor, spec.architecture);
    auto release =
        find_platform_release(indexes, spec.vendor, spec.architecture,
                              spec.version ? std::optional<std::string_view>(*spec.version) : std::nullopt);
    if (!release) {
        return fail("Platform '{}' not found", wanted);
    }
    const std::string id = release_id(release->vendor, release->architecture, release->version);
    // The version comes from the index and becomes a folder name, so it must be a plain
    // identifier.
    if (!is_package_identifier(release->version)) {
        return fail("Platform '{}' has an invalid version", wanted);
    }
    ZARN_TRY(check_archive_source(release->archive, fmt::format("Platform {}", id)));
    // Moves the release into the plan; `release` must not be read after this, and `id` was built
    // before it for that reason.
    InstallPlan plan{std::move(*release), {}};
    // Walks the platform's references while filling `plan.tools`, a different vector, so the
    // appends do not disturb the loop.
    for (const ToolReference& reference : plan.platform.tools) {
        const std::string tool_id = release_id(reference.packager, reference.name, reference.version);
        // All three parts become folder names in `tool_folder`, so each is checked before it is
        // used.
        if (!is_package_identifier(reference.packager) || !is_package_identifier(reference.name) ||
            !is_package_identifier(reference.version)) {
            return fail("Platform {} names an invalid tool {}", id, tool_id);
        }
        const auto tool = find_tool_release(indexes, reference);
        if (!tool) {
            return fail("Tool {} not found", tool_id);
        }
        auto archive = archive_for_machine(*tool, machine);
        if (!archive) {
            return fail("Tool {} is not available for your OS", tool_id);
        }
        ZARN_TRY(check_archive_source(*archive, fmt::format("Tool {}", tool_id)));
        plan.tools.push_back(ToolDownload{reference, std::move(*archive), tool->origin});
    }
    return plan;
}

namespace {

// A failed address or size has no value to print: it becomes an empty string or 0, so the fields
// are the same for every source.
json::Value source_document(std::string id, const IndexOrigin& origin, const ArchiveSource& archive) {
    json::Object source;
    source.set("id", std::move(id));
    source.set("index", origin.url);
    source.set("indexSha256", origin.sha256);
    source.set("url", archive.url ? *archive.url : std::string());
    source.set("archiveFileName", archive.file_name);
    source.set("checksum", archive.checksum);
    source.set("size", archive.size ? *archive.size : 0);
    return json::Value(std::move(source));
}

}  // namespace

// Gives one object with the platform's source under "platform" and an array under "tools", which
// is empty for a platform without tools.
json::Value plan_sources(const InstallPlan& plan) {
    const PlatformRelease& platform = plan.platform;
    json::Array tools;
    for (const ToolDownload& tool : plan.tools) {
        tools.push_back(source_document(release_id(tool.id.packager, tool.id.name, tool.id.version), tool.origin,
                                        tool.archive));
    }
    json::Object document;
    document.set("platform",
                 source_document(release_id(platform.vendor, platform.architecture, platform.version),
                                 platform.origin, platform.archive));
    document.set("tools", json::Value(std::move(tools)));
    return json::Value(std::move(document));
}

// Without pins all indexes come back unchanged. With pins, an index no pin names is dropped, and
// one whose content has another digest fails the whole call. From indexes A, B and C with matching
// pins for C and A, the result is A, C: the order of the indexes counts, not that of the pins. A
// pin that matches no index adds nothing.
Result<std::vector<PackageIndex>> pinned_indexes(std::vector<PackageIndex> indexes,
                                                 const std::vector<std::pair<std::string, std::string>>& pins) {
    if (pins.empty()) {
        return indexes;
    }
    std::vector<PackageIndex> kept;
    for (PackageIndex& index : indexes) {
        const auto pin = std::ranges::find(pins, index.url, &std::pair<std::string, std::string>::first);
        if (pin == pins.end()) {
            continue;
        }
        // Only the pin is lower-cased, so it may be typed in either case.
        if (lower_case(pin->second) != index.sha256) {
            return fail("the index {} changed since it was trusted", platform::http::redact_url(index.url));
        }
        kept.push_back(std::move(index));
    }
    return kept;
}

// Serves both to accept an earlier download and to check a new one. The size is compared first,
// which spares hashing a file that is incomplete. Any checksum without the SHA-256 prefix is a
// failure, not a check to skip.
Result<void> verify_archive(const fs::path& file, const ArchiveSource& archive) {
    if (!archive.size) {
        return std::unexpected(archive.size.error());
    }
    {
        const auto look = zarn::platform::fs::disk::entry(file, zarn::platform::fs::disk::Links::follow);
        if (look.kind != zarn::platform::fs::disk::Kind::file || look.size != *archive.size) {
            return fail("testing archive size: fetched archive size differs from size specified in index");
        }
    }
    if (!archive.checksum.starts_with(k_sha256_prefix)) {
        return fail("testing archive checksum: unsupported hash algorithm in \"{}\"", archive.checksum);
    }
    const std::string actual = ZARN_TRY(file_sha256(file));
    // Compares what follows the prefix: "SHA-256:AB12" is compared as "ab12".
    if (lower_case(std::string_view(archive.checksum).substr(k_sha256_prefix.size())) != actual) {
        return fail("testing archive checksum: archive hash differs from hash in index");
    }
    return {};
}

// Carries out a plan in two phases: all missing archives are fetched and verified, and only then
// is the first one unpacked. A failed download therefore leaves the installed packages as they
// were. If unpacking fails later, the tools already in place stay, and the next run finds them.
Result<void> install_plan(const InstallPlan& plan, const CoreFolders& folders, const LineSink& out) {
    // Starts with the platform and no tools; tools whose folder exists are left out, so their
    // archives are not downloaded again.
    InstallPlan needed{plan.platform, {}};
    for (const ToolDownload& tool : plan.tools) {
        if (!platform::fs::disk::is_folder(tool_folder(folders.data, tool.id),
                                           platform::fs::disk::Links::own)) {
            needed.tools.push_back(tool);
        }
    }
    out("Downloading packages...");
    ZARN_TRY(fetch_all(needed, folders, out));

    const fs::path archives = folders.downloads / "packages";
    const fs::path tmp = folders.data / "tmp";
    // Runs before this install creates its own staging folders.
    sweep_abandoned_staging(tmp);
    // Goes over the full plan, not `needed`, so tools that were already there are reported too.
    // The folder is looked for again because a tool listed twice is in place by its second turn.
    for (const ToolDownload& tool : plan.tools) {
        const std::string id = release_id(tool.id.packager, tool.id.name, tool.id.version);
        const fs::path destination = tool_folder(folders.data, tool.id);
        if (platform::fs::disk::is_folder(destination, platform::fs::disk::Links::own)) {
            out(fmt::format("Tool {} already installed", id));
            continue;
        }
        out(fmt::format("Installing {}...", id));
        if (auto unpacked =
                unpack_into_place(archives / tool.archive.file_name, destination, tmp, std::nullopt);
            !unpacked) {
            return fail("Cannot install tool {}: {}", id, unpacked.error().message);
        }
        out("Configuring tool.");
        out(fmt::format("{} installed", id));
    }

    const PlatformRelease& platform = plan.platform;
    const std::string id = release_id(platform.vendor, platform.architecture, platform.version);
    out(fmt::format("Installing platform {}...", id));
    const std::string installed_json = json::write(platform.installed_document, json::Layout::pretty) + "\n";
    if (auto unpacked = unpack_into_place(
            archives / platform.archive.file_name,
            platform_folder(folders.data, platform.vendor, platform.architecture, platform.version), tmp,
            installed_json);
        !unpacked) {
        return fail("Cannot install platform {}: {}", id, unpacked.error().message);
    }
    out("Configuring platform.");
    out(fmt::format("Platform {} installed", id));
    return {};
}

// Renames the folder into `tmp` first, so it leaves its place in one step and a deletion that
// breaks off leaves no half package there. When no staging name, no `tmp` or no rename can be had,
// the folder is deleted where it is. A folder that does not exist counts as removed.
Result<void> remove_package_folder(const fs::path& folder, const fs::path& tmp) {
    std::error_code error;
    fs::path doomed = folder;
    const auto name = staging_folder_name("uninstall");
    fs::create_directories(tmp, error);
    if (name && !error) {
        const fs::path moved = tmp / *name;
        fs::rename(folder, moved, error);
        if (!error) {
            doomed = moved;
        }
    }
    // A failed rename is only a reason to delete in place; the result depends on the deletion
    // alone.
    error.clear();
    fs::remove_all(doomed, error);
    if (error) {
        return fail("Cannot remove {}: {}", folder.string(), error.message());
    }
    return {};
}

// Plans, compares with what is installed, installs, then removes the older versions. A version
// already present ends the call with success, even when others lie beside it. If removing an old
// version fails, the new one is already installed and both remain.
Result<void> install_platform(const std::vector<PackageIndex>& indexes, const PlatformSpec& spec,
                              std::string_view machine, const CoreFolders& folders,
                              OtherVersions other_versions, const LineSink& out) {
    const InstallPlan plan = ZARN_TRY(plan_install(indexes, spec, machine));
    const PlatformRelease& release = plan.platform;
    const std::string id = release_id(release.vendor, release.architecture, release.version);
    // Read before the install, so the list used for the removal below can never contain the new
    // version.
    const auto installed = installed_versions(folders.data, release.vendor, release.architecture);
    if (std::find(installed.begin(), installed.end(), release.version) != installed.end()) {
        out(fmt::format("Platform {} already installed", id));
        return {};
    }
    if (!installed.empty() && other_versions == OtherVersions::refuse) {
        return fail("Platform {} is already installed; --no-overwrite refuses to replace it",
                    release_id(release.vendor, release.architecture, installed.back()));
    }
    for (const std::string& old_version : installed) {
        out(fmt::format("Replacing platform {} with {}",
                        release_id(release.vendor, release.architecture, old_version), id));
    }
    ZARN_TRY(install_plan(plan, folders, out));
    // Reached only after the new version is in place. Only platform folders are removed: the tools
    // of the old versions stay.
    for (const std::string& old_version : installed) {
        ZARN_TRY(remove_package_folder(
            platform_folder(folders.data, release.vendor, release.architecture, old_version),
            folders.data / "tmp"));
    }
    return {};
}

// Reads the versions from the folder names alone. A folder that cannot be listed gives an empty
// list, which callers treat as "not installed".
std::vector<std::string> installed_versions(const fs::path& data, std::string_view vendor,
                                            std::string_view architecture) {
    std::vector<std::string> versions;
    for (const platform::fs::FolderEntry& entry :
         platform::fs::folder_entries(data / "packages" / vendor / "hardware" / architecture)
             .value_or(std::vector<platform::fs::FolderEntry>{})) {
        const std::string name = entry.path.filename().string();
        // Skips plain files and names that are no valid version, so stray entries are neither
        // reported as installed nor removed by a replacement.
        if (is_package_identifier(name) &&
            platform::fs::disk::is_folder(entry.path, platform::fs::disk::Links::own)) {
            versions.push_back(name);
        }
    }
    // The order that picks the newest installed version for builds too.
    engine::sysroot::sort_version_texts(versions);
    return versions;
}

}  // namespace zarn::cli
