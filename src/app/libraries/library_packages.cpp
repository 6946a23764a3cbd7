#include "app/libraries/library_packages.hpp"

#include <set>
#include <system_error>

#include "app/quality/archive/package_archive.hpp"
#include "app/quality/gate/quality_gate.hpp"
#include "app/quality/identifiers/package_identifiers.hpp"
#include "app/quality/report/quality_report.hpp"
#include "app/quality/report/report_file.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/owned_folder.hpp"
#include "platform/fs/temp_file.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::app::libraries {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

constexpr std::size_t k_board_manifest_depth = 6;
constexpr std::size_t k_manifest_max_bytes = 16u << 20;

std::string system_text(const std::error_code& error) {
    return error.message();
}

Result<std::string> random_name(std::string_view prefix, std::string_view suffix = "") {
    const uuid::Uuid id = ZARN_TRY(uuid::random_uuid_v4());
    return std::string(prefix) + uuid::to_hyphenated_text(id) + std::string(suffix);
}

bool has_entry(const fs::path& folder, std::string_view name) {
    return disk::exists(folder / name, disk::Links::own);
}

// Folders that hold a "board.json" file, at most six levels below `root`.
std::set<fs::path> board_manifest_folders(const fs::path& root) {
    namespace pfs = platform::fs;
    std::set<fs::path> folders;
    for (const pfs::EntryIdentity& entry :
         pfs::walk_tree(root, {.depth = k_board_manifest_depth, .links = pfs::WalkLinks::record})) {
        const fs::path path = entry.path;
        if (entry.level > 0 && entry.kind == pfs::WalkKind::file && path.filename() == "board.json") {
            folders.insert(path.parent_path());
        }
    }
    return folders;
}

bool lies_at_or_below(const fs::path& path, const fs::path& folder) {
    const auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folder_end == folder.end();
}

Result<fs::path> find_package_folder(const fs::path& temp, std::set<fs::path>& board_folders) {
    auto listed = platform::fs::folder_entries(temp);
    if (!listed) {
        return fail(listed.error().text());
    }
    std::ranges::sort(*listed, {}, &platform::fs::FolderEntry::path);
    std::vector<fs::path> entries;
    for (platform::fs::FolderEntry& entry : *listed) {
        entries.push_back(std::move(entry.path));
    }
    const bool single_folder = listed->size() == 1 && listed->front().kind == disk::Kind::folder;
    board_folders = board_manifest_folders(single_folder ? entries.front() : temp);
    if (has_entry(temp, "library.json")) {
        return temp;
    }
    for (const fs::path& entry : entries) {
        if (disk::is_folder(entry, disk::Links::own) && has_entry(entry, "library.json")) {
            return entry;
        }
    }
    return temp;
}

// A board.json at the archive's top or in its single top folder makes it a board package.
bool holds_top_board_manifest(const fs::path& temp) {
    const std::optional<fs::path> top = single_top_folder(temp);
    return has_entry(temp, "board.json") || (top && has_entry(*top, "board.json"));
}

}  // namespace

std::optional<fs::path> single_top_folder(const fs::path& extracted) {
    const auto listed = platform::fs::folder_entries(extracted);
    if (!listed) {
        return std::nullopt;
    }
    std::vector<platform::fs::FolderEntry> entries;
    std::ranges::copy_if(*listed, std::back_inserter(entries),
                         [](const platform::fs::FolderEntry& entry) { return entry.path.filename() != k_macos_metadata_folder; });
    if (entries.size() != 1 || entries.front().kind != disk::Kind::folder) {
        return std::nullopt;
    }
    return entries.front().path;
}

Result<std::string> read_library_id(const fs::path& package) {
    const std::string bytes =
        ZARN_TRY(platform::fs::read_regular_file_bounded(package / "library.json", k_manifest_max_bytes));
    const auto parsed = json::parse(text::strip_utf8_bom(bytes));
    if (!parsed) {
        return fail("Invalid library.json: " + parsed.error().message);
    }
    const json::Value* id = json::find_member(*parsed, "id");
    if (id == nullptr || id->kind() != json::Kind::string) {
        return fail("library.json missing 'id' field");
    }
    // The id becomes a folder name: only a package identifier may. Dots stay allowed, as block
    // packages are named like "acme.leds" whichever route installs them.
    if (!quality::is_valid_package_identifier(id->as_string(), true) ||
        text::trim_white_space(id->as_string()) != id->as_string()) {
        return fail("Invalid library package id: " + id->as_string());
    }
    return id->as_string();
}

Result<std::string> resolve_library_install_scope(const quality::BoardPackageRoots& roots,
                                                  std::string_view board,
                                                  const std::optional<std::string>& board_package_id) {
    const std::string scope = ZARN_TRY(quality::parse_board_scope(board));
    const std::string_view id =
        board_package_id ? text::trim_white_space(*board_package_id) : std::string_view{};
    if (id.empty() || id == scope) {
        return text::replace_all(scope, ":", "_");
    }
    if (!quality::is_valid_package_identifier(id, false)) {
        return fail("Board package id contains unsafe characters");
    }
    if (!quality::is_certified_board_package(roots, id, scope)) {
        return fail("Board package " + std::string(id) +
                    " is missing, stale, uncertified, or not ready; library import was blocked.");
    }
    return std::string(id);
}

Result<void> write_install_marker(const fs::path& folder, PackageSource source) {
    json::Object marker;
    marker.set("installed_by", "zarn-library-manager");
    marker.set("schema_version", 1);
    marker.set("source", source == PackageSource::local      ? "local"
                         : source == PackageSource::registry ? "registry"
                                                             : "local-migration-transaction");
    if (auto written = platform::fs::write_file_atomically(folder / k_install_marker_file,
                                                           json::write(marker, json::Layout::pretty));
        !written) {
        return fail("Failed to record library provenance: " + written.error().message);
    }
    return {};
}

Result<void> activate_staged_library(const fs::path& staged, const fs::path& destination) {
    if (!destination.has_parent_path()) {
        return fail("Invalid install target: " + destination.string());
    }
    const fs::path parent = destination.parent_path();
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) {
        return fail("Failed to create install root: " + system_text(error));
    }
    std::string name = destination.filename().string();
    if (name.empty() || !text::is_valid_utf8(name)) {
        name = "library";
    }
    const fs::path backup = parent / ZARN_TRY(random_name(".zarn-backup-" + name + "-"));
    bool backed_up = false;
    if (disk::exists(destination, disk::Links::own)) {
        fs::rename(destination, backup, error);
        if (error) {
            return fail("Failed to preserve existing library: " + system_text(error));
        }
        backed_up = true;
    }
    fs::rename(staged, destination, error);
    if (error) {
        const std::string activation = system_text(error);
        if (backed_up) {
            std::error_code restore;
            fs::rename(backup, destination, restore);
            if (restore) {
                return fail("Install failed (" + activation + ") and existing library restore failed (" +
                            system_text(restore) + ")");
            }
        }
        return fail("Failed to activate staged library: " + activation);
    }
    if (backed_up) {
        fs::remove_all(backup, error);
    }
    return {};
}

Result<std::string> normalize_package_relative_path(std::string_view subdirectory) {
    const std::optional<std::string> normalized = engine::libraries::normalize_slashes(subdirectory);
    const bool only_dots =
        normalized && std::ranges::all_of(text::split_all(*normalized, '/'),
                                          [](std::string_view part) { return part.empty() || part == "."; });
    if (!normalized || only_dots) {
        return fail("Unsafe package subdirectory: " + std::string(subdirectory));
    }
    return *normalized;
}

Result<std::string> install_library_package(const fs::path& archive, std::string_view scope,
                                            const std::optional<std::string>& subfolder, PackageSource source,
                                            const fs::path& libraries_root) {
    if (!disk::is_file(archive)) {
        return fail("Failed to open zip: " + archive.string() + " is not a file");
    }
    if (!quality::is_valid_package_identifier(scope, false)) {
        return fail("Library install scope contains unsafe characters");
    }
    const fs::path scope_folder = libraries_root / scope;
    std::error_code error;
    fs::create_directories(scope_folder, error);
    if (error) {
        return fail(system_text(error));
    }
    const fs::path temp = scope_folder / ZARN_TRY(random_name(k_extraction_prefix));
    fs::create_directory(temp, error);
    if (error) {
        return fail(system_text(error));
    }
    const platform::fs::OwnedFolder owned(temp);
    ZARN_TRY(quality::extract_package_archive(archive, temp / "x", quality::k_library_archive_limits));
    const fs::path extracted = temp / "x";
    if (holds_top_board_manifest(extracted)) {
        return fail(
            "Detected board package contents (board.json + libraries). Please install from Board Manager.");
    }
    fs::path package;
    std::set<fs::path> board_folders;
    if (subfolder) {
        const std::string relative = ZARN_TRY(normalize_package_relative_path(*subfolder));
        // Repository archives hold everything below one top folder ("repo-branch/").
        const fs::path base = !has_entry(extracted, relative) && single_top_folder(extracted)
                                  ? *single_top_folder(extracted)
                                  : extracted;
        package = ZARN_TRY(quality::resolve_package_subdirectory(base, relative));
        if (!has_entry(package, "library.json")) {
            return fail("Subfolder '" + *subfolder + "' not found or missing library.json");
        }
        if (!board_manifest_folders(package).empty()) {
            return fail(
                "Detected board package contents (board.json + libraries). Please install from Board "
                "Manager.");
        }
    } else {
        package = ZARN_TRY(find_package_folder(extracted, board_folders));
    }
    if (!has_entry(package, "library.json")) {
        if (board_folders.empty()) {
            return fail("Invalid library package: 'library.json' not found at root or in top-level folder.");
        }
        return fail(
            "Detected board package (board.json). Please import it from Board Manager, not Library Manager.");
    }
    for (const fs::path& folder : board_folders) {
        if (lies_at_or_below(package, folder)) {
            return fail(
                "Detected board package contents (board.json + libraries). Please install from Board "
                "Manager.");
        }
    }
    const records::PackageQualityReport report = ZARN_TRY(
        quality::gate_package_folder(package, quality::k_library_folder_limits,
                                     source == PackageSource::local ? quality::BlockManifest::required
                                                                    : quality::BlockManifest::optional));
    if (auto rejection = quality::format_quality_rejection(report)) {
        return fail(std::move(*rejection));
    }
    const std::string id = ZARN_TRY(read_library_id(package));
    ZARN_TRY(quality::write_quality_report(package, report));
    ZARN_TRY(write_install_marker(package, source));
    ZARN_TRY(activate_staged_library(package, scope_folder / id));
    return id;
}

Result<std::string> import_library_package(const quality::BoardPackageRoots& roots, const fs::path& path,
                                           std::string_view board,
                                           const std::optional<std::string>& board_package_id) {
    const std::string scope = ZARN_TRY(resolve_library_install_scope(roots, board, board_package_id));
    const fs::path libraries_root = roots.data_root / "libraries";
    if (text::to_ascii_lowercase(path.extension().string()) != ".json") {
        return install_library_package(path, scope, std::nullopt, PackageSource::local, libraries_root);
    }
    if (path.filename() != "library.json") {
        return fail("Local library import must select the standard library.json manifest.");
    }
    if (!path.has_parent_path()) {
        return fail("Invalid JSON path");
    }
    const fs::path source = path.parent_path();
    if (!disk::is_file(source / "zarn-blocks.json", disk::Links::own)) {
        return fail("Local block library import requires zarn-blocks.json next to library.json.");
    }
    ZARN_TRY(quality::check_local_package_limits(source, quality::k_library_folder_limits));
    const fs::path scope_folder = libraries_root / scope;
    std::error_code error;
    fs::create_directories(scope_folder, error);
    if (error) {
        return fail(system_text(error));
    }
    const std::string id = ZARN_TRY(read_library_id(source));
    const fs::path staging = scope_folder / ZARN_TRY(random_name(k_staging_prefix));
    // Made before it is owned, so that the owner holds it while the copy fills it.
    fs::create_directory(staging, error);
    if (error) {
        return fail("Failed to stage library files: " + system_text(error));
    }
    const platform::fs::OwnedFolder owned(staging);
    // The source passed the limits, which refuse links: the copy follows none.
    fs::copy(source, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        return fail("Failed to stage library files: " + system_text(error));
    }
    const records::PackageQualityReport report = ZARN_TRY(quality::gate_package_folder(
        staging, quality::k_library_folder_limits, quality::BlockManifest::required));
    if (auto rejection = quality::format_quality_rejection(report)) {
        return fail(std::move(*rejection));
    }
    ZARN_TRY(quality::write_quality_report(staging, report));
    ZARN_TRY(write_install_marker(staging, PackageSource::local));
    ZARN_TRY(activate_staged_library(staging, scope_folder / id));
    return id;
}

}  // namespace zarn::app::libraries
