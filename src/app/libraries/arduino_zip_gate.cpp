/*
 * Checks an Arduino library ZIP before the Arduino CLI installs it, then certifies the installed
 * folder by comparing content hashes. The gate's steps must run in order: inspect extracts and
 * grades the archive and moves a library with the same folder name aside, locate_installed finds
 * the installed folder, and bind grades it again and writes a marker and a report into it. The
 * gate object keeps the inspection result, target and backup between steps, and its destructor
 * rolls back unless bind succeeded. Extracted and installed trees go through the same inspection
 * function, which makes their hashes comparable.
 */
#include "app/libraries/arduino_zip_gate.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "app/libraries/library_packages.hpp"
#include "app/quality/archive/package_archive.hpp"
#include "app/quality/content/package_content.hpp"
#include "app/quality/gate/package_files.hpp"
#include "app/quality/report/installed_verification.hpp"
#include "app/quality/report/quality_report.hpp"
#include "app/quality/report/report_file.hpp"
#include "arduino_client/client/managed_cli.hpp"
#include "base/json/codec.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/search_roots.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"
#include "platform/fs/file_digest.hpp"
#include "platform/fs/ordinary_file.hpp"
#include "platform/fs/owned_folder.hpp"

namespace zarn::app::libraries {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
using records::PackageQualityReport;

namespace {

constexpr std::string_view k_marker_file = ".zarn-user-installed.json";
// 16 shifted left by 20 bits is 16,777,216 bytes (16 MiB). The same ceiling applies to
// library.properties and to the marker file read back for the library list.
constexpr std::size_t k_properties_max_bytes = 16u << 20;

// Entries are lower case and have no dot, because they are compared with the result of
// lower_extension. Sketch files (ino) are absent, so a folder holding just sketches does not count
// as a library.
constexpr std::array<std::string_view, 12> k_source_extensions{"c",   "h",   "s",   "cc",  "hh",  "cpp",
                                                               "cxx", "hpp", "hxx", "inc", "ipp", "tpp"};

bool has_source_extension(const fs::path& path) {
    const std::optional<std::string> extension = engine::libraries::lower_extension(path);
    return extension && std::ranges::find(k_source_extensions, *extension) != k_source_extensions.end();
}

bool is_arduino_source(const platform::fs::FolderEntry& entry) {
    return entry.kind == disk::Kind::file && has_source_extension(entry.path);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // The subtraction max - b cannot wrap, whereas testing a + b directly would wrap before the
    // comparison. With b = 1, only a = max takes the clamped branch.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

// The root folder's name reduced to a package id: unsafe runs become one '-'.
std::optional<std::string> tree_package_id(const fs::path& root) {
    const std::string name = root.filename().string();
    // The report then carries no package id; the inspection itself goes on.
    if (name.empty() || !text::is_valid_utf8(name)) {
        return std::nullopt;
    }
    // Works byte by byte, so a multi-byte UTF-8 character also collapses into a single '-'. For
    // example "My  Lib (v2)" becomes "My-Lib-v2-" in the loop and "My-Lib-v2" after trimming. A
    // name made up of nothing but unsafe characters trims to empty and yields no id.
    std::string id;
    for (const char c : name) {
        if (text::is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_') {
            id.push_back(c);
        } else if (!id.ends_with('-')) {
            id.push_back('-');
        }
    }
    const std::string_view trimmed = text::trim_byte(id, '-');
    return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

// Taken by value because the name is upper-cased in place, ASCII letters only. "license.txt"
// becomes "LICENSE.TXT" and matches, while "LICENSES" and "LICENSE-MIT" do not: after the stem
// there must be either nothing or a dot.
bool is_license_name(std::string name) {
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    for (const std::string_view stem : {"LICENSE", "COPYING"}) {
        if (name == stem || (name.size() > 7 && name.starts_with(std::string(stem) + "."))) {
            return true;
        }
    }
    return false;
}

// Looks at direct children of the root only. A folder that cannot be listed is treated as empty,
// so the outcome is a missing-license warning and not a failure.
bool has_license_file(const fs::path& root) {
    for (const platform::fs::FolderEntry& entry : platform::fs::folder_entries(root).value_or(std::vector<platform::fs::FolderEntry>{})) {
        if (platform::fs::disk::is_file(entry.path) && is_license_name(entry.path.filename().string())) {
            return true;
        }
    }
    return false;
}

// A key that is absent and a key whose value is just white space are treated alike, so "version="
// counts as not declared.
bool is_blank(const LibraryProperties& properties, const std::string& key) {
    const auto found = properties.find(key);
    return found == properties.end() || text::trim_white_space(found->second).empty();
}

// Grades the metadata by severity: a blank name is an error, while a blank version or
// architectures is a warning, since such libraries are still accepted.
void add_property_checks(PackageQualityReport& report, const LibraryProperties& properties) {
    for (const std::string key : {"name", "version", "architectures"}) {
        if (!is_blank(properties, key)) {
            quality::push_quality_check_owned(report, "arduino-property-" + key, "passed",
                                              "library.properties declares " + key + ".");
        } else if (key == "name") {
            quality::push_quality_check(report, "invalid-arduino-library-name", "error",
                                        "library.properties requires a non-empty name.");
        } else {
            quality::push_quality_check_owned(
                report, "missing-arduino-property-" + key, "warning",
                "library.properties has no " + key +
                    "; Zarn keeps the library compatible but discovery metadata is incomplete.");
        }
    }
    if (is_blank(properties, "depends")) {
        quality::push_quality_check(report, "arduino-dependencies-none", "passed",
                                    "library.properties declares no external library dependencies.");
        return;
    }
    // Blank items between commas are not counted: "Wire, , SPI," splits into four items and gives
    // 2.
    std::size_t count = 0;
    for (const std::string_view item : text::split_all(properties.at("depends"), ',')) {
        count += text::trim_white_space(item).empty() ? 0 : 1;
    }
    quality::push_quality_check_owned(
        report, "arduino-dependencies-declared", "passed",
        fmt::format("library.properties declares {} dependency entry/entries.", count));
}

// Folds two cases into one empty result: no properties file at all, and a file without this key.
// The value is copied out, so it does not depend on the lifetime of the map.
std::optional<std::string> property(const std::optional<LibraryProperties>& properties,
                                    const std::string& key) {
    if (!properties) {
        return std::nullopt;
    }
    const auto found = properties->find(key);
    return found == properties->end() ? std::nullopt : std::optional<std::string>(found->second);
}

// Digest of the ZIP file itself, kept apart from the content digest of the library folder. It is
// recorded in the report and the marker as the origin of the install, but is not used to match
// installed folders.
Result<std::string> archive_digest(const fs::path& zip) {
    const auto file = platform::fs::open_ordinary_file(zip, platform::fs::FinalLink::follow);
    if (!file) {
        return fail("Failed to hash " + zip.string() + ": " + platform::fs::open_error_text(file.error()));
    }
    const auto digest = platform::fs::sha256_of_open_file(*file);
    if (!digest) {
        return fail("Failed to hash " + zip.string() + ": " + digest.error().system.text());
    }
    return *digest;
}

// A listing failure is reported through error with an empty vector, so the caller must test error
// before reading an empty result as "no folders".
std::vector<fs::path> child_folders(const fs::path& folder, std::error_code& error) {
    std::vector<fs::path> folders;
    auto entries = platform::fs::folder_entries(folder);
    if (!entries) {
        error = std::error_code(entries.error().code, std::generic_category());
        return folders;
    }
    for (platform::fs::FolderEntry& entry : *entries) {
        // Skipping the macOS metadata folder matters for the counting in find_library_root: an
        // archive with "Lib" next to that folder still has exactly one child and can be descended
        // into.
        if (platform::fs::disk::is_folder(entry.path) && entry.path.filename() != k_macos_metadata_folder) {
            folders.push_back(std::move(entry.path));
        }
    }
    // Gives the callers a stable order that does not depend on how the file system lists entries.
    std::ranges::sort(folders);
    return folders;
}

bool holds_regular_file(const fs::path& folder) {
    for (const platform::fs::FolderEntry& entry : platform::fs::folder_entries(folder).value_or(std::vector<platform::fs::FolderEntry>{})) {
        if (platform::fs::disk::is_file(entry.path)) {
            return true;
        }
    }
    return false;
}

// Finds the folder that is the library itself, passing through wrapper folders. With
// x/wrapper/Lib/library.properties, x has one child and no files, so the search moves to wrapper,
// whose child Lib holds the properties file and is returned. Each pass either returns or goes one
// level deeper.
Result<fs::path> find_library_root(fs::path current) {
    while (true) {
        // Tested before any child, so a library that bundles others in subfolders is taken as a
        // whole instead of being reported as several roots.
        if (platform::fs::disk::is_file(current / "library.properties") ||
            has_arduino_library_sources(current)) {
            return current;
        }
        std::error_code error;
        const std::vector<fs::path> folders = child_folders(current, error);
        if (error) {
            return fail("Failed to inspect extracted Arduino ZIP: " + error.message());
        }
        std::vector<fs::path> with_properties;
        std::ranges::copy_if(folders, std::back_inserter(with_properties), [](const fs::path& folder) {
            return platform::fs::disk::is_file(folder / "library.properties");
        });
        // A properties file is stronger evidence than source files, so one such child wins even
        // when sibling folders hold sources.
        if (with_properties.size() == 1) {
            return with_properties.front();
        }
        if (with_properties.size() > 1) {
            return fail(fmt::format(
                "Arduino ZIP contains {} top-level library.properties roots; import one library per ZIP.",
                with_properties.size()));
        }
        // Descends only when nothing but a single folder is there. A README beside the folder
        // stops the descent, and the child must then qualify by its sources below.
        if (folders.size() == 1 && !holds_regular_file(current)) {
            current = folders.front();
            continue;
        }
        std::vector<fs::path> with_sources;
        // Last resort for libraries without library.properties. Exactly one child may have a
        // recognised source layout; none or several is an error, because picking one would be a
        // guess.
        std::ranges::copy_if(folders, std::back_inserter(with_sources), has_arduino_library_sources);
        if (with_sources.empty()) {
            return fail(
                "Could not find a standard Arduino library root (recursive src/** or legacy root + "
                "utility/**).");
        }
        if (with_sources.size() > 1) {
            return fail(fmt::format(
                "Arduino ZIP contains {} possible legacy library roots; import one library per ZIP.",
                with_sources.size()));
        }
        return with_sources.front();
    }
}

bool same_name(std::string_view a, std::string_view b) {
    // The size test avoids building two lower-cased copies for names that cannot match.
    return a.size() == b.size() && text::to_ascii_lowercase(a) == text::to_ascii_lowercase(b);
}

// Only builds a path and creates nothing. The random last component keeps inspections that share a
// work folder apart.
Result<fs::path> new_work_folder(const fs::path& work_folder) {
    const uuid::Uuid id = ZARN_TRY(uuid::random_uuid_v4());
    return work_folder / uuid::to_hyphenated_text(id);
}

}  // namespace

// A missing folder counts as zero, so callers can probe src and utility without checking for them
// first. In the non-recursive case an unreadable folder also gives zero.
std::uint64_t count_arduino_sources(const fs::path& folder, bool recursive) {
    if (!platform::fs::disk::is_folder(folder)) {
        return 0;
    }
    std::uint64_t count = 0;
    if (!recursive) {
        for (const platform::fs::FolderEntry& entry : platform::fs::folder_entries(folder).value_or(std::vector<platform::fs::FolderEntry>{})) {
            count += is_arduino_source(entry) ? 1 : 0;
        }
        return count;
    }
    namespace pfs = platform::fs;
    for (const pfs::EntryIdentity& entry : pfs::walk_tree(folder, {.links = pfs::WalkLinks::record})) {
        // Level 0 is left out so that the start folder itself cannot be counted.
        count += entry.level > 0 && entry.kind == pfs::WalkKind::file && has_source_extension(entry.path) ? 1 : 0;
    }
    return count;
}

// Accepts the recursive src layout or the older root plus utility layout. Sources elsewhere, such
// as under examples, do not make a folder a library. The tests short-circuit, so the later folders
// are not scanned once one source has been found.
bool has_arduino_library_sources(const fs::path& folder) {
    return count_arduino_sources(folder / "src", true) > 0 || count_arduino_sources(folder, false) > 0 ||
           count_arduino_sources(folder / "utility", true) > 0;
}

// Has three outcomes that callers must keep apart: an error when the file exists but cannot be
// used, an empty optional when there is no file, and the parsed map otherwise. The tree inspection
// grades the first as an error and the second as a warning.
Result<std::optional<LibraryProperties>> read_library_properties(const fs::path& folder) {
    const fs::path path = folder / "library.properties";
    if (!disk::exists(path, disk::Links::own)) {
        return std::nullopt;
    }
    const auto bytes = platform::fs::read_file_following_links_bounded(path, k_properties_max_bytes);
    if (!bytes) {
        // Prefers the last recorded cause over the general message when there is one.
        const std::string cause =
            bytes.error().causes.empty() ? bytes.error().message : bytes.error().causes.back();
        return fail("Cannot read " + path.string() + ": " + cause);
    }
    if (!text::is_valid_utf8(*bytes)) {
        return fail("Cannot read " + path.string() + ": stream did not contain valid UTF-8");
    }
    LibraryProperties properties;
    quality::collect_text_lines(*bytes, properties);
    return properties;
}

// Does not fail itself: each problem becomes a check in the report, and the remaining checks still
// run, so one report can show several problems. Callers decide whether to reject, and must test
// source_content_sha256 before using it.
PackageQualityReport inspect_arduino_library_tree(const fs::path& root) {
    PackageQualityReport report = quality::new_package_quality_report("arduino-library");
    report.package_id = tree_package_id(root);
    // Going by the branches, a true value here means the limits held, despite the variable's name;
    // the else branch is the one that reads the error.
    if (const auto refused = quality::check_local_package_limits(root, quality::k_library_folder_limits);
        refused) {
        quality::push_quality_check(report, "local-tree-safety", "passed",
                                    "The library tree contains only bounded regular files and directories.");
    } else {
        quality::push_quality_check(report, "unsafe-local-library-tree", "error", refused.error().message);
    }
    const std::uint64_t src = count_arduino_sources(root / "src", true);
    const std::uint64_t legacy =
        saturating_add(count_arduino_sources(root, false), count_arduino_sources(root / "utility", true));
    if (src > 0) {
        quality::push_quality_check_owned(
            report, "recursive-src-layout", "passed",
            fmt::format("Found {} Arduino C/C++/assembly or header file(s) under recursive src/**.", src));
    }
    if (legacy > 0) {
        quality::push_quality_check_owned(
            report, "legacy-root-utility-layout", "passed",
            fmt::format("Found {} legacy Arduino source/header file(s) at the library root or utility/**.",
                        legacy));
    }
    // With 3 files under src and 1 at the root, both layout checks pass and this warning is added
    // as well. With none in either place there is no passed layout check, just the error below.
    if (src > 0 && legacy > 0) {
        quality::push_quality_check(
            report, "mixed-arduino-layout", "warning",
            "The library mixes recursive src/** with legacy root/utility sources. Zarn keeps "
            "both, but maintainers should verify the intended Arduino build layout.");
    } else if (src == 0 && legacy == 0) {
        quality::push_quality_check(
            report, "missing-arduino-sources", "error",
            "No Arduino sources or headers were found in recursive src/** or the legacy root "
            "+ utility/** layout.");
    }
    const auto properties = read_library_properties(root);
    if (!properties) {
        quality::push_quality_check(report, "invalid-arduino-library-properties", "error",
                                    properties.error().message);
    } else if (!*properties) {
        quality::push_quality_check(
            report, "missing-arduino-library-properties", "warning",
            "library.properties is missing. Zarn allows this legacy compatibility case, but "
            "Arduino discovery, versioning and dependency metadata may be incomplete.");
    } else {
        add_property_checks(report, **properties);
    }
    if (has_license_file(root)) {
        quality::push_quality_check(report, "license", "passed", "A LICENSE or COPYING file is present.");
    } else {
        quality::push_quality_check(report, "missing-license", "warning",
                                    "No LICENSE or COPYING file was found at the Arduino library root.");
    }
    // When hashing fails the digest field stays unset, which is what the callers' later tests for
    // a missing content hash rely on.
    if (auto digest = quality::compute_package_content_sha256(root)) {
        report.source_content_sha256 = std::move(*digest);
        quality::push_quality_check(report, "content-hash", "passed",
                                    "Arduino library contents were fingerprinted with SHA-256.");
    } else {
        quality::push_quality_check(report, "content-hash-failed", "error", digest.error().message);
    }
    // Settles the status from the checks pushed so far. Code that adds checks to the returned
    // report has to finalize it again, as both callers do.
    quality::finalize_quality_status(report);
    return report;
}

// Runs the checks from cheap to costly: the archive is hashed and its entries are checked before
// anything is unpacked, and the unpacked tree is checked against the folder limits before it is
// searched for a root.
Result<ArduinoZipInspection> inspect_arduino_library_zip(const fs::path& zip, const fs::path& work_folder) {
    const std::string archive_sha256 = ZARN_TRY(archive_digest(zip));
    ZARN_TRY(quality::check_package_archive_entry(zip, quality::k_library_archive_limits));
    const fs::path folder = ZARN_TRY(new_work_folder(work_folder));
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return fail("Failed to create Arduino ZIP inspection directory: " + error.message());
    }
    // Held while it lives; the archive goes below it, so the hold stays on what the sweep looks at.
    const platform::fs::OwnedFolder owned(folder);
    const fs::path extracted = folder / "x";
    if (auto done = quality::extract_package_archive(zip, extracted, quality::k_library_archive_limits);
        !done) {
        return fail("Failed to safely extract Arduino library ZIP: " + done.error().message);
    }
    // The archive limits and the folder limits are separate sets, so passing the first does not
    // settle the second.
    ZARN_TRY(quality::check_local_package_limits(extracted, quality::k_library_folder_limits));
    const fs::path root = ZARN_TRY(find_library_root(extracted));
    const std::optional<LibraryProperties> properties = ZARN_TRY(read_library_properties(root));
    // Inspects the library root and not the extraction folder, so that wrapper folders do not
    // enter the hash that is later compared with the installed folder.
    PackageQualityReport report = inspect_arduino_library_tree(root);
    quality::push_quality_check(report, "archive-safety", "passed",
                                "The archive passed the path, link, entry-count and size checks.");
    quality::push_quality_check_owned(report, "source-archive-sha256", "passed",
                                      "Source archive SHA-256: " + archive_sha256);
    // Needed a second time because two checks were added after the tree inspection had finalized
    // the report.
    quality::finalize_quality_status(report);
    if (auto rejection = quality::format_quality_rejection(report)) {
        return fail(std::move(*rejection));
    }
    // Guards the dereference below independently of how a failed hash is graded.
    if (!report.source_content_sha256) {
        return fail("Arduino library quality report has no content hash");
    }
    // Holds values and no paths into the work folder, so the result stays usable after this
    // function's hold on that folder ends. The top folder is taken from the extraction folder,
    // which may lie above the library root, and it stays empty when the archive has no single one.
    return ArduinoZipInspection{.content_sha256 = *report.source_content_sha256,
                                .source_archive_sha256 = archive_sha256,
                                .name = property(properties, "name"),
                                .version = property(properties, "version"),
                                .warning_count = report.warning_count,
                                .top_folder = single_top_folder(extracted).transform(
                                    [](const fs::path& top) { return top.filename().string(); })};
}

// Takes the list by value because it sorts and dedupes it. The same path given twice counts once:
// {a, a} returns a, while {b, a, b} reduces to {a, b} and is refused as ambiguous.
Result<fs::path> select_single_installed_dir(std::vector<fs::path> candidates, std::string_view criterion) {
    std::ranges::sort(candidates);
    candidates.erase(std::ranges::unique(candidates).begin(), candidates.end());
    if (candidates.empty()) {
        return fail(fmt::format("No installed directory matched by {}.", criterion));
    }
    if (candidates.size() > 1) {
        return fail(
            fmt::format("{} installed directories matched by {}; refusing to certify an ambiguous target.",
                        candidates.size(), criterion));
    }
    return candidates.front();
}

// Identifies the installed folder in one pass, by content hash first and by name and version
// second. The second way helps when the installed files differ from the ZIP: bind can then report
// both hashes instead of a plain "not found".
Result<fs::path> inspect_sketchbook_library(const fs::path& libraries_folder,
                                            const ArduinoZipInspection& inspection) {
    const auto entries = platform::fs::folder_entries(libraries_folder);
    if (!entries) {
        return fail("Failed to inspect Arduino sketchbook libraries at " + libraries_folder.string() + ": " +
                    entries.error().text());
    }
    std::vector<fs::path> by_content;
    std::vector<fs::path> by_name;
    for (const platform::fs::FolderEntry& entry : *entries) {
        const fs::path& folder = entry.path;
        if (!platform::fs::disk::is_folder(folder)) {
            continue;
        }
        // A folder that cannot be hashed is not fatal; it can still be matched by name. A content
        // match skips the name list, so the two lists never share a folder.
        if (const auto digest = quality::compute_package_content_sha256(folder);
            digest && *digest == inspection.content_sha256) {
            by_content.push_back(folder);
            continue;
        }
        const auto properties = read_library_properties(folder);
        if (!inspection.name || !properties || !*properties) {
            continue;
        }
        const auto name = property(*properties, "name");
        if (name && same_name(*name, *inspection.name) &&
            (!inspection.version || property(*properties, "version") == inspection.version)) {
            by_name.push_back(folder);
        }
    }
    const auto by_content_choice = select_single_installed_dir(by_content, "content hash");
    if (by_content_choice) {
        return by_content_choice;
    }
    const auto by_name_choice = select_single_installed_dir(by_name, "library name and version");
    if (by_name_choice) {
        return by_name_choice;
    }
    // Joins both reasons, since "no match" by content and "ambiguous" by name call for different
    // remedies.
    return fail("Could not identify the exact Arduino library installed from this ZIP. " +
                by_content_choice.error().message + " " + by_name_choice.error().message);
}

// Certifies an installed folder by inspecting it afresh instead of reusing the report made from
// the ZIP. Nothing is written until the content hash agrees and the report is accepted, so a
// mismatch leaves the folder without new files from here.
Result<PackageQualityReport> bind_library_quality_report(const fs::path& installed,
                                                         std::string_view archive_sha256,
                                                         std::string_view content_sha256) {
    PackageQualityReport report = inspect_arduino_library_tree(installed);
    if (!report.source_content_sha256) {
        return fail("Installed Arduino library quality report has no content hash");
    }
    if (*report.source_content_sha256 != content_sha256) {
        return fail(
            fmt::format("Arduino CLI installed content does not match the ZIP that passed Zarn quality "
                        "inspection (expected {}, found {}). The library was not certified.",
                        content_sha256, *report.source_content_sha256));
    }
    quality::push_quality_check_owned(report, "source-archive-sha256", "passed",
                                      "Source archive SHA-256: " + std::string(archive_sha256));
    quality::finalize_quality_status(report);
    if (auto rejection = quality::format_quality_rejection(report)) {
        return fail(std::move(*rejection));
    }
    json::Object marker;
    marker.set("installed_by", "zarn-library-manager");
    marker.set("quality_report", std::string(quality::k_quality_report_file_name));
    marker.set("schema_version", 2);
    marker.set("source", "local-arduino-zip");
    marker.set("source_archive_sha256", std::string(archive_sha256));
    marker.set("source_content_sha256", std::string(content_sha256));
    const fs::path marker_path = installed / k_marker_file;
    if (auto written = platform::fs::write_file_atomically(marker_path,
                                                           json::write(marker, json::Layout::pretty_sorted));
        !written) {
        return fail("Failed to write Arduino library source marker: " + written.error().message);
    }
    // The marker names the report file, so when the report cannot be written the marker is removed
    // again and does not point at a report that was never saved. The removal is best effort; the
    // write error is what the caller gets.
    if (auto written = quality::write_quality_report(installed, report); !written) {
        std::error_code ignored;
        fs::remove(marker_path, ignored);
        return std::unexpected(written.error());
    }
    // Reads the saved result back from disk and returns that version, so success means the stored
    // report can be loaded and is accepted, not merely that the writes returned without error.
    std::optional<PackageQualityReport> read_back = quality::verify_installed_package_quality(installed);
    if (!read_back) {
        return fail("Installed Arduino library quality report could not be read back");
    }
    if (auto rejection = quality::format_quality_rejection(*read_back)) {
        return fail(std::move(*rejection));
    }
    return std::move(*read_back);
}

// Adds stored quality data to the CLI's JSON library list. Invalid JSON is an error, but a
// document without an installed_libraries array comes back as the same text. Otherwise the
// document is written out again in compact form with sorted keys, so its layout may differ from
// the input.
Result<std::string> enrich_arduino_library_list(std::string_view list_json) {
    auto parsed = json::parse(list_json);
    if (!parsed) {
        return fail("Arduino CLI returned invalid library JSON: " + parsed.error().message);
    }
    json::Value document = std::move(*parsed);
    // Points into document, which is edited in place and must outlive these pointers.
    json::Value* installed =
        document.kind() == json::Kind::object ? document.as_object().find("installed_libraries") : nullptr;
    if (installed == nullptr || installed->kind() != json::Kind::array) {
        return std::string(list_json);
    }
    for (json::Value& element : installed->as_array()) {
        json::Value* library =
            element.kind() == json::Kind::object ? element.as_object().find("library") : nullptr;
        // Entries of an unexpected shape are left as they are, so one odd entry does not spoil the
        // rest of the list.
        if (library == nullptr || library->kind() != json::Kind::object) {
            continue;
        }
        const json::Value* install_dir = library->as_object().find("install_dir");
        if (install_dir == nullptr || install_dir->kind() != json::Kind::string) {
            continue;
        }
        // The path is copied out before members are added to the same JSON object, so nothing
        // below depends on install_dir staying valid.
        const fs::path folder(install_dir->as_string());
        if (const auto report = quality::verify_installed_package_quality(folder)) {
            library->as_object().set("zarn_quality_report", json::to_value(*report));
        }
        const auto marker =
            platform::fs::read_file_following_links_bounded(folder / k_marker_file, k_properties_max_bytes);
        if (marker) {
            // A marker that is unreadable or not valid JSON simply leaves the source field out; it
            // does not affect the quality report added above.
            if (auto value = json::parse(text::strip_utf8_bom(*marker))) {
                library->as_object().set("zarn_install_source", std::move(*value));
            }
        }
    }
    return json::write(document, json::Layout::compact_sorted);
}

// Uses the user directory from the CLI configuration and falls back to the toolchain's own
// sketchbook: with root /opt/t and no configured directory the result is
// /opt/t/sketchbook/libraries.
fs::path sketchbook_libraries_folder(const fs::path& toolchain_root) {
    const fs::path config = arduino_client::client::arduino_cli_config_path(toolchain_root);
    return engine::libraries::read_cli_user_directory(config).value_or(toolchain_root / "sketchbook") /
           "libraries";
}

ArduinoLibraryZipGate::ArduinoLibraryZipGate(fs::path libraries_folder, fs::path work_folder)
    : m_libraries(std::move(libraries_folder)), m_work(std::move(work_folder)) {}

// Rolls back an install that was not certified. It does nothing when no target was recorded, as
// happens when the archive has no single top folder.
ArduinoLibraryZipGate::~ArduinoLibraryZipGate() {
    if (m_certified || !m_target) {
        return;
    }
    // The CLI may have written the new library, or part of it: it goes, and the old one comes back.
    std::error_code ignored;
    // Has to come before the rename, which cannot replace a folder that still has files in it.
    // Errors are dropped because a destructor has no way to return them.
    fs::remove_all(*m_target, ignored);
    if (m_backup) {
        fs::rename(*m_backup, *m_target, ignored);
    }
}

// Besides inspecting, this changes the disk: an existing library of the same folder name is moved
// aside here, so it is absent from the libraries folder until bind succeeds or the destructor
// restores it. Keep the gate alive across the whole install.
Result<std::size_t> ArduinoLibraryZipGate::inspect(const fs::path& zip) {
    m_inspection = ZARN_TRY(inspect_arduino_library_zip(zip, m_work));
    if (m_inspection->top_folder) {
        m_target = m_libraries / *m_inspection->top_folder;
        if (disk::exists(*m_target, disk::Links::own)) {
            const uuid::Uuid id = ZARN_TRY(uuid::random_uuid_v4());
            // Beside the libraries folder, where the CLI never looks for libraries.
            fs::path backup = m_libraries.parent_path() / (".zarn-backup-" + *m_inspection->top_folder + "-" +
                                                           uuid::to_hyphenated_text(id));
            std::error_code error;
            fs::rename(*m_target, backup, error);
            if (error) {
                // The old library is still in place after a failed rename. Clearing the target
                // keeps the destructor from deleting it.
                m_target.reset();
                return fail("Failed to preserve existing library: " + error.message());
            }
            // Recorded only once the move has succeeded, so the destructor has a backup to restore
            // exactly when one was made.
            m_backup = std::move(backup);
        }
    }
    return m_inspection->warning_count;
}

// Requires a successful inspect beforehand, because m_inspection is dereferenced without a test;
// the same holds for bind.
Result<fs::path> ArduinoLibraryZipGate::locate_installed(const fs::path& libraries_folder) {
    return inspect_sketchbook_library(libraries_folder, *m_inspection);
}

Result<void> ArduinoLibraryZipGate::bind(const fs::path& installed_folder) {
    ZARN_TRY(bind_library_quality_report(installed_folder, m_inspection->source_archive_sha256,
                                         m_inspection->content_sha256));
    // Set before the backup is deleted, so trouble with that cleanup cannot undo a certified
    // install. At worst a backup folder is left behind. If the call above fails, this line is not
    // reached and the destructor rolls back.
    m_certified = true;
    if (m_backup) {
        std::error_code ignored;
        fs::remove_all(*m_backup, ignored);
    }
    return {};
}

}  // namespace zarn::app::libraries
