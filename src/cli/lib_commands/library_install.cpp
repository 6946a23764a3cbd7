/*
 * Downloads, checks, unpacks and moves libraries into the user's folder, and replaces the library
 * index the same way. An install by name runs from `parse_library_reference` through
 * `plan_install` to one `install_release` per planned release; a ZIP goes straight to
 * `install_zip`. New content is first built in a `StagingFolder` next to its destination and
 * reaches its final place by a rename or an atomic write, after the checks have passed. An early
 * return therefore removes the half-done work through the staging folder's destructor and leaves
 * the present library or index in use.
 */
#include "cli/lib_commands/library_install.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "cli/index_signature/index_signature.hpp"
#include "engine/libraries/library_fs.hpp"
#include "platform/archive/archive_extract.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/owned_folder.hpp"
#include "platform/fs/temp_file.hpp"
#include "platform/http/http_client.hpp"

namespace zarn::cli::lib_commands {

namespace stdfs = std::filesystem;

namespace {

// Cap for an archive whose size the index does not give; otherwise the declared size is the cap.
constexpr std::uint64_t k_archive_limit = 512ULL * 1024 * 1024;
// A small archive can unpack to far more than its own size, so the extracted bytes and the number
// of entries have limits of their own.
constexpr std::uint64_t k_extracted_limit = 1024ULL * 1024 * 1024;
constexpr std::uint64_t k_entry_limit = 100000;
constexpr std::chrono::minutes k_download_time{30};

// A hidden working folder beside the final place (same file system, so moves are renames), made and
// held here so that a sweep knows it from one whose install was killed; removed with its content on
// every way out. The extraction goes into `content()`, below the held folder.
class StagingFolder {
public:
    // Creates missing parents first, so the first install into a new user folder works. The name
    // is the staging prefix followed by a random UUID, so two installs running at once do not
    // share a folder.
    static Result<StagingFolder> reserve(const stdfs::path& parent) {
        std::error_code error;
        stdfs::create_directories(parent, error);
        if (error) {
            return fail("Cannot create folder {}: {}", parent.string(), error.message());
        }
        const stdfs::path path = parent / (std::string(engine::libraries::k_library_staging_prefix) +
                                           uuid::to_simple_text(ZARN_TRY(uuid::random_uuid_v4())));
        // `create_directory` returns false for a folder that already exists, so an existing one is
        // never taken over and later deleted as if it were ours.
        if (!stdfs::create_directory(path, error)) {
            return fail("Cannot create folder {}: {}", path.string(), error.message());
        }
        return StagingFolder(path);
    }
    const stdfs::path& path() const { return m_owned->path(); }
    // Not created: the extractor insists on making it itself.
    stdfs::path content() const { return path() / "content"; }
    // Where a replaced library waits until its successor is in place: beside the staging folder, so
    // that no sweep of staging folders takes it.
    stdfs::path aside() const { return path().string() + "-replaced"; }

private:
    explicit StagingFolder(const stdfs::path& path)
        : m_owned(std::make_unique<platform::fs::OwnedFolder>(path)) {}
    // Held by pointer so that a `StagingFolder` can be moved out of `reserve` inside a `Result`
    // while the owned object stays put. There is one owner at a time, so the folder is removed
    // once.
    std::unique_ptr<platform::fs::OwnedFolder> m_owned;
};

// Hashes in pieces of 64 KiB, so a large archive never has to fit in memory.
Result<std::string> file_sha256(const stdfs::path& path) {
    Result<platform::fs::Fd> file = platform::fs::open_regular_no_follow(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    hash::Sha256 hasher;
    std::array<char, 65536> buffer{};
    while (true) {
        const ssize_t count = ::read(file->get(), buffer.data(), buffer.size());
        // A read interrupted by a signal has failed without losing data, so it is simply repeated.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return fail("Cannot read {}: {}", path.string(), platform::fs::SystemError{errno}.text());
        }
        // A count of 0 is the end of the file. For an empty file that is the first read, and the
        // result is the hash of no data.
        if (count == 0) {
            return hasher.finish_hex();
        }
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    }
}

std::string release_reference(const LibraryRelease& release) {
    return fmt::format("{}@{}", release.name, release.version);
}

// Guards names that come from the index or a URL before they are joined to a folder. "", "..",
// ".hidden", "a/b" and "a\b" are refused, so the joined path stays directly inside that folder.
bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name.front() != '.' && name.find_first_of("/\\") == std::string_view::npos;
}

Result<void> verify_archive(const stdfs::path& archive, const LibraryRelease& release) {
    const std::string expected = ZARN_TRY(expected_sha256(release.checksum));
    const auto look = zarn::platform::fs::disk::entry(archive, zarn::platform::fs::disk::Links::follow);
    // The size is compared first because it is cheap and spares hashing a truncated file. A size
    // of 0 means the index gave none, and then the hash alone decides.
    if (look.kind != zarn::platform::fs::disk::Kind::file || (release.size != 0 && look.size != release.size)) {
        return fail("{}: archive size differs from size in index", release_reference(release));
    }
    if (ZARN_TRY(file_sha256(archive)) != expected) {
        return fail("{}: archive hash differs from hash in index", release_reference(release));
    }
    return {};
}

// A verified copy in the downloads folder is used again, as the CLI does.
Result<stdfs::path> fetch_release_archive(const LibraryRelease& release, const LibraryPlaces& places,
                                          const ReportLine& report) {
    // Must come before the path is built: the name comes from the index, and a separator in it
    // could lead out of the downloads folder.
    if (!is_plain_file_name(release.archive_file_name)) {
        return fail("Invalid archive file name in the library index: {}", release.archive_file_name);
    }
    const stdfs::path archive = places.downloads / release.archive_file_name;
    std::error_code error;
    // A cached file that fails verification is not an error; the code falls through and downloads
    // to the same path again.
    if (platform::fs::disk::is_file(archive) && verify_archive(archive, release)) {
        return archive;
    }
    stdfs::create_directories(places.downloads, error);
    if (error) {
        return fail("Cannot create folder {}: {}", places.downloads.string(), error.message());
    }
    report(fmt::format("Downloading {}...", release_reference(release)));
    const auto url = platform::http::archive_address(places.index_url, release.url);
    if (!url) {
        return fail("Error downloading {}: {}", release_reference(release), url.error().message);
    }
    // With a declared size of 12 both the limit and the declared byte count are 12. With 0 the
    // limit is `k_archive_limit` and no byte count is declared.
    const platform::http::DownloadRequest request{
        .url = *url,
        .destination = archive,
        .limits = {.max_bytes = release.size != 0 ? release.size : k_archive_limit,
                   .total_time = k_download_time},
        .on_progress = {},
        .is_canceled = {},
        .declared_bytes = release.size != 0 ? std::optional(release.size) : std::nullopt,
    };
    if (Result<std::uint64_t> downloaded = platform::http::download_to_file(request); !downloaded) {
        return fail("Error downloading {}: {}", release_reference(release), downloaded.error().message);
    }
    // The file is removed before returning, so a bad download does not stay in the cache.
    // `verified` keeps the reason, which the removal's own error code does not overwrite.
    if (Result<void> verified = verify_archive(archive, release); !verified) {
        stdfs::remove(archive, error);
        return std::unexpected(verified.error());
    }
    report(fmt::format("{} downloaded", release_reference(release)));
    return archive;
}

// The caller chooses what happens to the archive's top folder: `strip` when the destination name
// is already known, `keep` when that folder's name or the files' paths are still needed.
Result<void> extract_into(const stdfs::path& archive, const stdfs::path& destination,
                          platform::archive::RootFolder root) {
    const platform::archive::ExtractRequest request{
        .archive = archive,
        .destination = destination,
        .root = root,
        .limits = {.max_total_bytes = k_extracted_limit, .max_entries = k_entry_limit},
    };
    if (Result<platform::archive::ExtractSummary> summary = platform::archive::extract_archive(request);
        !summary) {
        return fail("extracting archive: {}", summary.error().message);
    }
    return {};
}

// Moves the staged folder onto `target`; an existing target is moved aside first and removed only
// once the new folder is in place, so a failure leaves the old library as it was.
Result<void> move_into_place(const stdfs::path& staged, const stdfs::path& target, const stdfs::path& aside) {
    std::error_code error;
    // Looks at the entry itself and not at what a link points to, so a dangling link also counts
    // as an existing target and takes the path through `aside`.
    if (!platform::fs::disk::entry(target, platform::fs::disk::Links::own).exists()) {
        if (auto moved = platform::fs::rename_no_replace(staged, target); !moved) {
            return fail("Cannot install into {}: {}", target.string(), moved.error().text());
        }
        return {};
    }
    // From here until the second rename nothing exists at `target`. The old library waits in
    // `aside`, on the same file system, so it can be put back by a rename.
    if (auto moved = platform::fs::rename_no_replace(target, aside); !moved) {
        return fail("Cannot replace {}: {}", target.string(), moved.error().text());
    }
    if (auto moved = platform::fs::rename_no_replace(staged, target); !moved) {
        // Puts the old library back. Its result goes to `error`, so the message below still gives
        // the reason the install failed.
        stdfs::rename(aside, target, error);
        return fail("Cannot install into {}: {}", target.string(), moved.error().text());
    }
    // The new library is already in place, so trouble with deleting the old copy does not turn the
    // install into a failure.
    stdfs::remove_all(aside, error);
    return {};
}

// Looks at direct children alone; a header inside a subfolder such as "src" does not count. The
// endings are case-sensitive, so "Servo.H" does not match.
bool has_header_at_root(const stdfs::path& folder) {
    for (const stdfs::path& entry : engine::libraries::list_directory(folder)) {
        const std::string name = engine::libraries::lossy_file_name(entry);
        if (name.ends_with(".h") || name.ends_with(".hpp") || name.ends_with(".hh")) {
            return true;
        }
    }
    return false;
}

// The one root folder of an extracted library ZIP (macOS metadata aside).
Result<stdfs::path> zip_root_folder(const stdfs::path& extracted) {
    // All roots are collected before judging, so an empty archive and one with several roots get
    // different messages.
    std::vector<stdfs::path> roots;
    for (const stdfs::path& entry : engine::libraries::list_directory(extracted)) {
        if (entry.filename() != "__MACOSX") {
            roots.push_back(entry);
        }
    }
    if (roots.empty()) {
        return fail("archive is not valid: no files found in zip file top level");
    }
    // A single root that is a plain file or a link is refused with the same message as several
    // roots.
    if (roots.size() > 1 || !platform::fs::disk::is_folder(roots.front()) ||
        platform::fs::disk::is_link(roots.front())) {
        return fail("archive is not valid: multiple files found in zip file top level");
    }
    // `install_zip` uses this folder's name for the installed library, so a name starting with a
    // dot would give a hidden library folder.
    if (engine::libraries::lossy_file_name(roots.front()).starts_with('.')) {
        return fail("archive is not valid: the library folder {} is hidden",
                    engine::libraries::lossy_file_name(roots.front()));
    }
    const stdfs::path& root = roots.front();
    // Either a `library.properties` file or a header directly in the root is enough, so libraries
    // without a properties file are accepted too.
    if (!platform::fs::disk::is_file(root / "library.properties") && !has_header_at_root(root)) {
        return fail("library not valid");
    }
    return root;
}

// Query and fragment are cut off first, since either may contain a slash:
// "a/library_index.tar.gz?x=b/c" gives "library_index.tar.gz". A URL ending in a slash gives an
// empty name, which `is_plain_file_name` then refuses.
std::string url_file_name(std::string_view url) {
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Decides by the ending alone, case-sensitively, both whether a downloaded index is unpacked and
// where its signature is looked for. The two uses must agree, so both call this function.
bool names_archive(std::string_view file_name) {
    for (std::string_view suffix : {".tar.bz2", ".tar.gz", ".tgz", ".tar.xz", ".tar", ".zip"}) {
        if (file_name.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

// An archived index carries its signature; a plain one has it published beside it.
Result<void> verify_library_index(const stdfs::path& key, std::string_view url, const stdfs::path& staging,
                                  std::string_view index) {
    // `index` is the text of the JSON file in both cases, so the signature covers the index itself
    // and not the archive around it.
    if (!names_archive(url_file_name(url))) {
        return verify_published_signature(key, url, index);
    }
    // "extracted" is the folder that `update_library_index` unpacks into; the two names have to
    // change together.
    const stdfs::path signature = staging / "extracted" / "library_index.json.sig";
    if (!platform::fs::disk::exists(signature)) {
        return fail("Error verifying signature of index '{}': the archive holds no library_index.json.sig",
                    platform::http::redact_url(url));
    }
    const std::string carried =
        ZARN_TRY(platform::fs::read_regular_file_bounded(signature, k_max_signature_bytes));
    return verify_index_signature(key, url, index, carried);
}

}  // namespace

Result<LibraryReference> parse_library_reference(std::string_view argument) {
    const std::size_t at = argument.find('@');
    LibraryReference reference{std::string(argument.substr(0, at)), std::nullopt};
    // Trimming serves the test for a blank name; the name itself is stored as typed.
    if (text::trim_white_space(reference.name).empty()) {
        return fail("invalid empty library name");
    }
    if (at != std::string_view::npos) {
        const std::string_view version = argument.substr(at + 1);
        if (version.empty() || version.find_first_of("@ \t") != std::string_view::npos) {
            return fail("invalid '{}' library version", argument);
        }
        reference.version = std::string(version);
    }
    return reference;
}

// Returns the releases to install in the order to install them, with the requested one last. The
// pointers refer into `index`, which must outlive the plan. The requested release is included even
// when it is installed already; `install_release` deals with that case.
Result<std::vector<const LibraryRelease*>> plan_install(const LibraryIndex& index,
                                                        std::span<const InstalledLibrary> installed,
                                                        const LibraryReference& reference,
                                                        Dependencies dependencies) {
    const IndexedLibrary* library = index.find(reference.name);
    const LibraryRelease* target = nullptr;
    if (library != nullptr) {
        // An unknown library and a known library without the wanted version both leave `target`
        // null and share one message.
        target = reference.version ? library->release(*reference.version) : &library->latest();
    }
    if (target == nullptr) {
        return fail("Library '{}' not found", reference.version
                                                  ? fmt::format("{}@{}", reference.name, *reference.version)
                                                  : reference.name);
    }
    std::vector<const LibraryRelease*> plan;
    if (dependencies == Dependencies::install) {
        // Starting with the target's own name keeps a dependency cycle from adding the target a
        // second time. A name enters `pending` at most once, so the walk ends even when libraries
        // need each other.
        std::set<std::string> seen{target->name};
        std::vector<const LibraryRelease*> pending{target};
        while (!pending.empty()) {
            const LibraryRelease* current = pending.back();
            pending.pop_back();
            for (const LibraryDependency& dependency : current->dependencies) {
                // An installed dependency is accepted whatever its version, and its own
                // dependencies are not visited.
                if (!seen.insert(dependency.name).second ||
                    find_installed(installed, dependency.name) != nullptr) {
                    continue;
                }
                const IndexedLibrary* needed = index.find(dependency.name);
                // One missing dependency fails the whole plan before anything has been downloaded
                // or installed.
                if (needed == nullptr) {
                    return fail("No valid dependencies solution found: dependency '{}' is not available",
                                dependency.name);
                }
                plan.push_back(&needed->latest());
                pending.push_back(&needed->latest());
            }
        }
    }
    // A dependency is found after the library that needs it: reversed, it mostly comes first.
    std::reverse(plan.begin(), plan.end());
    // Example: A needs B and C, and B needs D. The walk finds B, C, D; reversed that is D, C, B,
    // and A is added after it. Adding the target after the reversal is what puts it last.
    plan.push_back(target);
    return plan;
}

// "MD5:ab" is refused with "MD5" named in the message; text without a colon is shown whole. The
// algorithm prefix is case-sensitive, the digits are not.
Result<std::string> expected_sha256(std::string_view checksum) {
    constexpr std::string_view prefix = "SHA-256:";
    if (!checksum.starts_with(prefix)) {
        return fail("unsupported hash algorithm: {}", checksum.substr(0, checksum.find(':')));
    }
    const std::string hex = text::to_ascii_lowercase(checksum.substr(prefix.size()));
    // SHA-256 is 32 bytes, so 64 hex digits. Checking the form here tells a malformed index entry
    // apart from an archive whose hash differs.
    if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return fail("invalid hash '{}'", checksum);
    }
    return hex;
}

Result<void> install_release(const LibraryRelease& release, std::span<const InstalledLibrary> installed,
                             const LibraryPlaces& places, Overwrite overwrite, const ReportLine& report) {
    // Worked out first, so a name that cannot become a folder fails before anything is downloaded.
    const std::string folder_name = ZARN_TRY(library_folder_name(release.name));
    const InstalledLibrary* current = find_installed(installed, release.name);
    // The same version counts as success under either `Overwrite` value, and this test must
    // precede the next one, which would otherwise refuse it when overwriting is off.
    if (current != nullptr && current->version == release.version) {
        report(fmt::format("Already installed {}", release_reference(release)));
        return {};
    }
    if (current != nullptr && overwrite == Overwrite::keep) {
        return fail("Library {} is already installed, but with a different version: {}", release.name,
                    library_reference(*current));
    }
    const stdfs::path archive = ZARN_TRY(fetch_release_archive(release, places, report));
    report(fmt::format("Installing {}...", release_reference(release)));
    // Reserved inside the libraries folder after the archive has been verified. Every return from
    // here on removes it.
    StagingFolder staging = ZARN_TRY(StagingFolder::reserve(places.libraries));
    // The archive's own top folder is stripped because the library gets `folder_name`, whatever
    // the archive calls it.
    ZARN_TRY(extract_into(archive, staging.content(), platform::archive::RootFolder::strip));
    if (current != nullptr) {
        report(fmt::format("Replacing {} with {}", library_reference(*current), release_reference(release)));
    }
    ZARN_TRY(move_into_place(staging.content(), places.libraries / folder_name, staging.aside()));
    // An older version kept under another folder name (installed from a ZIP, say) would shadow this one.
    if (current != nullptr && current->install_dir != places.libraries / folder_name) {
        std::error_code error;
        // The differing path matters: had the old version used the same folder, `move_into_place`
        // would have replaced it already and this would delete the new library.
        stdfs::remove_all(current->install_dir, error);
    }
    report(fmt::format("Installed {}", release_reference(release)));
    return {};
}

// The folder name comes from the ZIP's single root, not from an index, so nothing is known about
// an existing library until the archive is unpacked. No checksum is available to compare with
// here.
Result<void> install_zip(const stdfs::path& zip, const stdfs::path& libraries, Overwrite overwrite,
                         const ReportLine& report) {
    StagingFolder staging = ZARN_TRY(StagingFolder::reserve(libraries));
    ZARN_TRY(extract_into(zip, staging.content(), platform::archive::RootFolder::keep));
    const stdfs::path root = ZARN_TRY(zip_root_folder(staging.content()));
    const stdfs::path target = libraries / root.filename();
    // Checked before the move; an early return leaves the existing library alone and drops the
    // unpacked copy with the staging folder.
    if (platform::fs::disk::entry(target, platform::fs::disk::Links::own).exists() && overwrite == Overwrite::keep) {
        return fail("library {} already installed", engine::libraries::lossy_file_name(root));
    }
    // Moves the root out of the staging folder; what remains there, such as macOS metadata, goes
    // when the folder does.
    ZARN_TRY(move_into_place(root, target, staging.aside()));
    report("Library installed");
    return {};
}

Result<void> update_library_index(std::string_view url, const stdfs::path& data_folder,
                                  const std::optional<stdfs::path>& signing_key, const ReportLine& report) {
    const std::string file_name = url_file_name(url);
    // The name becomes a path inside the staging folder, so it has to pass the same test as an
    // archive name from the index. The URL is redacted in messages because it may carry
    // credentials.
    if (!is_plain_file_name(file_name)) {
        return fail("Invalid library index URL: {}", platform::http::redact_url(url));
    }
    // Placed in the data folder, which is created if missing, so the atomic write at the end finds
    // its parent folder.
    StagingFolder staging = ZARN_TRY(StagingFolder::reserve(data_folder));
    const stdfs::path downloaded = staging.path() / file_name;
    const platform::http::DownloadRequest request{
        .url = std::string(url),
        .destination = downloaded,
        .limits = {.max_bytes = k_library_index_limit, .total_time = k_download_time},
        .on_progress = {},
        .is_canceled = {},
    };
    if (Result<std::uint64_t> fetched = platform::http::download_to_file(request); !fetched) {
        return fail("Error downloading index '{}': {}", platform::http::redact_url(url),
                    fetched.error().message);
    }
    // A plain index is read as downloaded; an archived one must hold "library_index.json" at its
    // top level, since its folders are kept on extraction.
    stdfs::path index_file = downloaded;
    if (names_archive(file_name)) {
        ZARN_TRY(extract_into(downloaded, staging.path() / "extracted", platform::archive::RootFolder::keep));
        index_file = staging.path() / "extracted" / "library_index.json";
    }
    Result<std::string> text = platform::fs::read_regular_file_bounded(index_file, k_library_index_limit);
    if (!text) {
        return fail("Invalid library index downloaded from {}: {}", platform::http::redact_url(url),
                    text.error().message);
    }
    if (!text::is_valid_utf8(*text)) {
        return fail("Invalid library index downloaded from {}: not UTF-8 text",
                    platform::http::redact_url(url));
    }
    // Without a key this step does not run. With one, a failed verification ends the update while
    // the index on disk is still the previous one.
    if (signing_key) {
        ZARN_TRY(verify_library_index(*signing_key, url, staging.path(), *text));
    }
    // Parsed for its failure alone, so that a file which `read_library_index` could not use never
    // replaces a working one. The bytes written next are the same `text` that was verified and
    // parsed, not a second read of the file.
    ZARN_TRY(LibraryIndex::parse(*text));
    ZARN_TRY(platform::fs::write_file_atomically(library_index_path(data_folder), *text));
    report(fmt::format("Downloading index: {} downloaded", file_name));
    return {};
}

}  // namespace zarn::cli::lib_commands
