/*
 * Turns a ZIP archive into an installed board, with disk changes ordered so that the old board is
 * touched last. import_board_archive judges the archive, creates and owns the extraction folder,
 * then hands an ImportTransaction to import_board_package. That one finds the package folder, has
 * it judged, takes the lock of its id, stages the libraries, adds report and passport to the
 * extracted folder and calls replace_installed_board for the swap. Failures travel up as Result
 * texts meant for the user, so the prefixes added on the way are part of the outcome. Temporary
 * folders belong to owner objects whose scope ends with the import.
 */
#include "app/boards/package/board_import.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/boards/package/board_id_locks.hpp"
#include "app/boards/package/board_quality_report.hpp"
#include "app/boards/passport/core_compatibility.hpp"
#include "app/boards/passport/core_requirement.hpp"
#include "app/boards/passport/passport_file.hpp"
#include "app/boards/passport/passport_generation.hpp"
#include "app/libraries/library_packages.hpp"
#include "app/quality/archive/package_archive.hpp"
#include "app/quality/content/package_content.hpp"
#include "app/quality/gate/quality_gate.hpp"
#include "app/quality/identifiers/package_identifiers.hpp"
#include "app/quality/report/quality_report.hpp"
#include "app/quality/report/report_file.hpp"
#include "base/json/codec.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "engine/libraries/shims.hpp"
#include "platform/archive/zip_names.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/owned_folder.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::app::boards::package {
namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// 16 MiB (16 * 1,048,576 = 16,777,216 bytes), the most read_json_document takes of a board.json or
// library.json, so a huge manifest fails instead of filling memory.
constexpr std::size_t k_max_manifest_bytes = 16u << 20;
// Counted from the package root at level 0: in "d1/d2/d3/d4/d5/d6/board.json" the file would be at
// level 7 and is not found.
constexpr std::size_t k_max_walk_depth = 6;

// The folders below `root` (at most six levels down, links not followed) that hold a file `name`,
// in path order.
std::vector<fs::path> folders_holding(const fs::path& root, std::string_view name) {
    namespace pfs = platform::fs;
    // A link to a file counts as the file; a link to a folder is not entered.
    const std::vector<pfs::EntryIdentity> entries = pfs::walk_tree(
        root, {.depth = k_max_walk_depth, .links = pfs::WalkLinks::follow},
        [](const pfs::EntryIdentity& entry) { return entry.link ? pfs::WalkStep::stay_out : pfs::WalkStep::enter; });
    // A set, because the walk's own order is not relied on: the folders come out sorted and each
    // one once.
    std::set<fs::path> folders;
    for (const pfs::EntryIdentity& entry : entries) {
        const fs::path path = entry.path;
        // Level 0 is `root` itself, which is no candidate even if it should bear the name.
        if (entry.level > 0 && entry.kind == pfs::WalkKind::file && path.filename() == name) {
            folders.insert(path.parent_path());
        }
    }
    return {folders.begin(), folders.end()};
}

bool holds_file(const fs::path& folder, std::string_view name) {
    return disk::is_file(folder / name);
}

// The single top-level folder of an extracted archive, or the extraction folder itself.
Result<fs::path> archive_root_of(const fs::path& extraction) {
    // Many archives wrap everything in one folder: with just "pkg/" inside, the root is "pkg";
    // with "pkg/" and "note.txt" side by side it is the extraction folder. A lone file or an empty
    // extraction also gives the extraction folder.
    const auto entries = platform::fs::folder_entries(extraction);
    if (!entries) {
        return fail("{}", entries.error().text());
    }
    return entries->size() == 1 && entries->front().kind == disk::Kind::folder ? entries->front().path
                                                                                : extraction;
}

// Searches from the most explicit place to the least: the given subdirectory, the root, the
// top-level folders, then the deeper tree. A given subdirectory is final; when it holds no
// board.json the search does not fall back to the others. Just the presence of board.json counts
// here, its content is read later.
Result<fs::path> find_package_folder(const fs::path& root, const std::optional<std::string>& subdirectory) {
    if (subdirectory) {
        const fs::path folder = ZARN_TRY(quality::resolve_package_subdirectory(root, *subdirectory));
        if (holds_file(folder, "board.json")) {
            return folder;
        }
        // Looked at after board.json, so a folder holding both files counts as a board; this
        // branch merely picks a more helpful refusal.
        if (holds_file(folder, "library.json")) {
            return fail(
                "Selected subdir is a library package (library.json). Please import it from Library "
                "Manager.");
        }
        return fail("Board package subdir not found or missing board.json: {}", *subdirectory);
    }
    if (holds_file(root, "board.json")) {
        return root;
    }
    // Top-level folders in byte order, so the choice does not depend on the file system.
    std::vector<fs::path> top;
    // A root that cannot be listed counts as having no top-level folders, and the search goes on
    // to the tree walk and its messages.
    for (platform::fs::FolderEntry& entry :
         platform::fs::folder_entries(root).value_or(std::vector<platform::fs::FolderEntry>{})) {
        if (entry.kind == disk::Kind::folder) {
            top.push_back(std::move(entry.path));
        }
    }
    std::ranges::sort(top);
    // The first match wins among top-level folders: boards in both "a" and "b" give "a". Deeper
    // down, "x/a" and "x/b" are refused as ambiguous instead.
    if (const auto first =
            std::ranges::find_if(top, [](const fs::path& f) { return holds_file(f, "board.json"); });
        first != top.end()) {
        return *first;
    }
    const std::vector<fs::path> boards = folders_holding(root, "board.json");
    if (boards.size() == 1) {
        return boards.front();
    }
    if (boards.size() > 1) {
        return fail(
            "Multiple board packages found in repository. Please use a GitHub /tree/<branch>/<subdir> URL.");
    }
    // No board turned up anywhere, so a library.json now serves to point the user to the right
    // importer.
    if (!folders_holding(root, "library.json").empty()) {
        return fail(
            "Detected library package(s) (library.json). Please import via Library Manager, not Board "
            "Manager.");
    }
    return fail("Invalid board package: 'board.json' not found at root or in top-level folder.");
}

// The two prefixes keep a failed read apart from a failed parse. An empty prefix passes the
// reader's message on unchanged, as the caller for board.json wants it for reads.
Result<json::Value> read_json_document(const fs::path& file, std::string_view read_prefix,
                                       std::string_view parse_prefix) {
    auto text = platform::fs::read_regular_file_bounded(file, k_max_manifest_bytes);
    if (!text) {
        return fail("{}{}", read_prefix, text.error().message);
    }
    auto parsed = json::parse(text::strip_utf8_bom(*text), json::Utf8Check::strings_taken);
    if (!parsed) {
        return fail("{}{}", parse_prefix, parsed.error().message);
    }
    return std::move(*parsed);
}

// Gates each bundled library, writes its report and moves it to "<staging>/<library id>".
Result<void> stage_package_libraries(const fs::path& libraries, const fs::path& staging) {
    // The ids declared in the manifests, not the folder names: "libraries/a" and "libraries/b"
    // that both declare "ZarnBlink" collide here, since both would be staged under one name.
    std::set<std::string> ids;
    std::vector<fs::path> folders;
    auto entries = platform::fs::folder_entries(libraries);
    if (!entries) {
        return fail("{}", entries.error().text());
    }
    // Loose files beside the library folders are passed over: they are neither judged nor staged.
    for (platform::fs::FolderEntry& entry : *entries) {
        if (entry.kind == disk::Kind::folder) {
            folders.push_back(std::move(entry.path));
        }
    }
    // Sorted, so that with several bad libraries the same one is reported whatever order the file
    // system lists them in.
    std::ranges::sort(folders);
    for (const fs::path& folder : folders) {
        // A library that ships a zarn-blocks.json is held to it; for one without the file the
        // block manifest stays optional.
        const records::PackageQualityReport report = quality::run_package_quality_gate(
            folder, holds_file(folder, "zarn-blocks.json") ? quality::BlockManifest::required
                                                           : quality::BlockManifest::optional);
        if (auto rejection = quality::format_quality_rejection(report)) {
            return fail("{}", *rejection);
        }
        // Written before the move, so the report travels with the folder and is already beside the
        // library when the staging folder goes live.
        ZARN_TRY(quality::write_quality_report(folder, report));
        const json::Value library = ZARN_TRY(
            read_json_document(folder / "library.json",
                               "Failed to read bundled library.json: ", "Invalid bundled library.json: "));
        const json::Value* id = json::find_member(library, "id");
        if (id == nullptr || id->kind() != json::Kind::string) {
            return fail("Bundled library.json missing 'id'");
        }
        // Without trimming: the id names the staged folder as it is.
        if (!quality::is_valid_package_identifier(id->as_string(), false) ||
            text::trim_white_space(id->as_string()) != id->as_string()) {
            return fail("Invalid bundled library id: {}", id->as_string());
        }
        // Must come before the move, which would otherwise meet the folder staged for the first
        // library of that id.
        if (!ids.insert(id->as_string()).second) {
            return fail("Duplicate bundled library id: {}", id->as_string());
        }
        if (auto moved = move_directory(folder, staging / id->as_string()); !moved) {
            return fail("Failed to install bundled board-package library {}: {}", id->as_string(),
                        moved.error().message);
        }
    }
    return {};
}

// Builds the answer from the manifest and the records made during the import. The manifest must
// hold "arduino_core", which is dereferenced without a check; import_board_package has refused
// manifests lacking it by then. Missing text members become empty strings, and "vendor" falls back
// to "author" first.
std::string import_result(const json::Value& manifest, const std::string& id,
                          const records::CoreCompatibilityReport& core,
                          const records::BoardPassport& passport,
                          const records::PackageQualityReport& report) {
    const json::Value* pins = json::find_member(manifest, "pins");
    const json::Value* graph = json::find_member(manifest, "resource_graph");
    const std::string vendor = json::string_or(manifest, "vendor", json::string_or(manifest, "author", ""));
    json::Object result;  // keys in byte order
    result.set("arduino_core", *json::find_member(manifest, "arduino_core"));
    result.set("core_status", json::to_value(core));
    result.set("fqbn_base", json::string_or(manifest, "fqbn_base", ""));
    result.set("icon", json::string_or(manifest, "icon", ""));
    result.set("id", id);
    result.set("name", json::string_or(manifest, "name", ""));
    result.set("passport", passport::board_passport_to_value(passport));
    // A manifest without pins still yields the key, with a default value, while a missing
    // resource_graph leaves its key out; readers of the answer have to tell the two cases apart.
    result.set("pins", pins != nullptr ? *pins : json::Value());
    result.set("quality_report", json::to_value(report));
    if (graph != nullptr) {
        result.set("resource_graph", *graph);
    }
    result.set("usable", core.usable);
    result.set("vendor", vendor);
    result.set("version", json::string_or(manifest, "version", ""));
    return json::write(json::Value(std::move(result)));
}

// Whether the file opens as a ZIP archive at all, before its entries are judged.
Result<void> open_zip(const fs::path& archive) {
    // Three outcomes are kept apart: the file cannot be opened, its ZIP directory is broken, or it
    // has no ZIP directory at all. The entry limit is the same one the later archive check uses.
    auto file = platform::fs::open_regular_no_follow(archive);
    if (!file) {
        return fail("Failed to open zip: {}", file.error().message);
    }
    auto directory =
        platform::archive::read_zip_directory(*file, quality::k_board_archive_limits.max_entries);
    if (!directory) {
        return fail("Invalid zip archive: {}", directory.error().message);
    }
    if (!*directory) {
        return fail("Invalid zip archive: {} is not a ZIP archive", archive.string());
    }
    return {};
}

// What one import carries from the archive checks to the swap. `roots` is a reference, so the
// caller's roots must outlive the transaction. `library_staging` stays empty until the package
// turns out to have a libraries folder; from then on it owns the staging folder, and a failed
// import gets rid of it when the transaction ends.
struct ImportTransaction {
    const BoardImportRoots& roots;
    fs::path extraction;
    std::string source_package_sha256;
    std::optional<platform::fs::OwnedFolder> library_staging;
};

// Does all the work that needs the extracted files. Up to the call of replace_installed_board it
// changes just the extraction and staging folders, so any early return leaves the installed board
// alone.
Result<std::string> import_board_package(ImportTransaction& run, const fs::path& archive,
                                         const std::optional<std::string>& subdirectory) {
    if (auto extracted =
            quality::extract_package_archive(archive, run.extraction / "x", quality::k_board_archive_limits);
        !extracted) {
        // The extractor names its own failures already.
        const std::string& text = extracted.error().message;
        return fail("{}", text.starts_with("Extraction failed: ") ? text : "Extraction failed: " + text);
    }
    const fs::path root = ZARN_TRY(archive_root_of(run.extraction / "x"));
    const fs::path package = ZARN_TRY(find_package_folder(root, subdirectory));
    // Judged before the id is used for any path: the targets below are built from text the report
    // has accepted.
    records::PackageQualityReport report = build_board_quality_report(package);
    if (auto rejection = quality::format_quality_rejection(report)) {
        return fail("{}", *rejection);
    }
    if (!report.source_content_sha256) {
        return fail("Board package source content hash is missing");
    }
    // Copied now because the report's own hash is overwritten further down; the passport needs
    // this one, of the package as it came out of the archive.
    const std::string source_content_sha256 = *report.source_content_sha256;
    const json::Value manifest =
        ZARN_TRY(read_json_document(package / "board.json", "", "Invalid board.json: "));
    const json::Value* id_value = json::find_member(manifest, "id");
    if (id_value == nullptr || id_value->kind() != json::Kind::string) {
        return fail("board.json missing 'id' field");
    }
    // The report passed the id, trimmed: the folder takes the trimmed text.
    const std::string id(text::trim_white_space(id_value->as_string()));
    const fs::path board_target = run.roots.boards_root / id;
    const fs::path library_target = run.roots.data_root / k_package_libraries_folder / id;
    // Taken as soon as the id is known and held until the function returns, so the check for an
    // old board, the backups and the renames of one import are not mixed with those of another.
    // Extraction happens outside the lock, so a large archive does not hold up others.
    const BoardIdLock lock = lock_board_id(id);

    std::error_code error;
    if (disk::is_folder(package / "libraries", disk::Links::own)) {
        // Staged beside the final library folder, so that putting it live is a rename within one
        // parent folder and not a copy.
        const fs::path staging =
            library_target.parent_path() / ZARN_TRY(unique_folder_name(libraries::k_staging_prefix));
        fs::create_directories(staging, error);
        if (error) {
            return fail("{}", error.message());
        }
        run.library_staging.emplace(staging);
        ZARN_TRY(stage_package_libraries(package / "libraries", staging));
        // An empty libraries folder gives up its staging folder and is treated like a package
        // without libraries.
        if (fs::is_empty(staging, error)) {
            run.library_staging.reset();
        }
    }
    const std::optional<fs::path> staged_libraries =
        run.library_staging ? std::optional(run.library_staging->path()) : std::nullopt;
    // Has to follow the staging: the libraries have left the package folder by now, so their
    // staged place is passed along to be hashed with it.
    const std::string installed_sha256 =
        ZARN_TRY(passport::hash_board_package_content(package, staged_libraries));
    // The libraries were moved out since the first hash, so the stored report gets the hash of the
    // package folder as it is now, not as it was extracted.
    report.source_content_sha256 = ZARN_TRY(quality::compute_package_content_sha256(package));
    ZARN_TRY(quality::write_quality_report(package, report));

    const json::Value* core_value = json::find_member(manifest, "arduino_core");
    if (core_value == nullptr) {
        return fail("board.json missing 'arduino_core' field");
    }
    const records::ArduinoCoreRequirement requirement =
        ZARN_TRY(passport::parse_arduino_core_requirement(*core_value));
    // An unsuitable or absent core does not stop the import: the finding goes into the passport
    // and into "core_status" and "usable" of the answer.
    const records::CoreCompatibilityReport core =
        passport::check_core_requirement(run.roots.data_root, requirement);
    const records::BoardPassport passport = ZARN_TRY(passport::generate_board_passport(
        manifest, run.source_package_sha256, source_content_sha256, installed_sha256, core));
    // Written into the package before the swap, so the board shows up in its final place with
    // report and passport already there.
    ZARN_TRY(passport::write_board_passport(package, passport));

    ZARN_TRY(replace_installed_board(package, board_target, staged_libraries, library_target));
    if (run.library_staging) {
        run.library_staging->release();  // it is the library target now
    }
    return import_result(manifest, id, core, passport, report);
}

// Plain rename without the copy that move_directory falls back to: the swap needs steps that
// happen at once or not at all, so source and target must share a file system.
Result<void> rename_folder(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (error) {
        return fail("{}", error.message());
    }
    return {};
}

// Drops errors on purpose: it cleans up where the outcome is already decided and a leftover must
// not change it.
void remove_tree(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

}  // namespace

Result<std::string> unique_folder_name(std::string_view prefix) {
    const uuid::Uuid id = ZARN_TRY(uuid::random_uuid_v4());
    return std::string(prefix) + uuid::to_hyphenated_text(id);
}

// Any failed rename leads to the copy, not just one across file systems. The destination must not
// hold anything worth keeping, because a failed copy removes it whole. When the source cannot be
// removed after a good copy, the call reports failure and both trees remain.
Result<void> move_directory(const fs::path& source, const fs::path& destination) {
    if (rename_folder(source, destination)) {
        return {};
    }
    if (const std::error_code copied = engine::libraries::copy_directory_recursive(source, destination)) {
        remove_tree(destination);
        return fail("{}", copied.message());
    }
    std::error_code error;
    fs::remove_all(source, error);
    if (error) {
        return fail("{}", error.message());
    }
    return {};
}

// Works in four renames: old board aside, old libraries aside, new board in, new libraries in.
// Each failure undoes the renames before it, and the backups are deleted after the last one. It
// takes no lock itself, so callers that may run at once for one id must hold lock_board_id.
Result<void> replace_installed_board(const fs::path& staged_board, const fs::path& board_target,
                                     const std::optional<fs::path>& staged_libraries,
                                     const fs::path& library_target) {
    // A bare name such as "uno" has no parent in which to put the backup, so it is refused before
    // anything is moved.
    if (!board_target.has_parent_path()) {
        return fail("Invalid board target: {}", board_target.string());
    }
    if (!library_target.has_parent_path()) {
        return fail("Invalid board library target: {}", library_target.string());
    }
    for (const fs::path& parent : {board_target.parent_path(), library_target.parent_path()}) {
        std::error_code error;
        fs::create_directories(parent, error);
        if (error) {
            return fail("{}", error.message());
        }
    }
    // One uuid names both backups, so the board and library folders set aside by the same swap can
    // be matched.
    const uuid::Uuid id = ZARN_TRY(uuid::random_uuid_v4());
    const fs::path board_backup =
        board_target.parent_path() / (".zarn-backup-board-" + uuid::to_hyphenated_text(id));
    const fs::path library_backup =
        library_target.parent_path() / (".zarn-backup-libraries-" + uuid::to_hyphenated_text(id));
    const bool had_board = disk::kind(board_target, disk::Links::own) != disk::Kind::missing;
    const bool had_libraries = disk::kind(library_target, disk::Links::own) != disk::Kind::missing;
    if (had_board) {
        if (auto kept = rename_folder(board_target, board_backup); !kept) {
            return fail("Failed to preserve existing board: {}", kept.error().message);
        }
    }
    // Both restore steps succeed without doing anything when there was no old folder, so the
    // failure paths below need not ask.
    const auto restore_board = [&]() -> Result<void> {
        return had_board ? rename_folder(board_backup, board_target) : Result<void>{};
    };
    const auto restore_libraries = [&]() -> Result<void> {
        return had_libraries ? rename_folder(library_backup, library_target) : Result<void>{};
    };
    // Old libraries are set aside even when the new package brings none; they then disappear with
    // the backup instead of staying beside a board they do not belong to.
    if (had_libraries) {
        if (auto kept = rename_folder(library_target, library_backup); !kept) {
            (void)restore_board();
            return fail("Failed to preserve existing board libraries: {}", kept.error().message);
        }
    }
    if (auto activated = rename_folder(staged_board, board_target); !activated) {
        (void)restore_board();
        (void)restore_libraries();
        return fail("Failed to activate staged board: {}", activated.error().message);
    }
    if (staged_libraries) {
        if (auto activated = rename_folder(*staged_libraries, library_target); !activated) {
            // The new board has to go first: the old one is renamed to the same path, which fails
            // while a filled folder stands there. Unlike the earlier steps, this one adds failed
            // restores to its message.
            remove_tree(board_target);
            const Result<void> board = restore_board();
            const Result<void> libraries = restore_libraries();
            return fail("Failed to activate bundled board libraries: {}{}{}", activated.error().message,
                        board ? "" : "; board rollback failed: " + board.error().message,
                        libraries ? "" : "; library rollback failed: " + libraries.error().message);
        }
    }
    // From here the new package stands, so a backup that cannot be deleted does not turn the
    // import into a failure.
    if (had_board) {
        remove_tree(board_backup);
    }
    if (had_libraries) {
        remove_tree(library_backup);
    }
    return {};
}

Result<std::string> import_board_archive(const BoardImportRoots& roots, const fs::path& archive,
                                         const std::optional<std::string>& subdirectory) {
    // This and the next two steps just read the archive, so a file refused by them leaves no
    // folder behind, not even the boards root.
    const std::string source_sha256 = ZARN_TRY(passport::stream_file_sha256_hex(archive));
    ZARN_TRY(open_zip(archive));
    ZARN_TRY(quality::check_package_archive_entry(archive, quality::k_board_archive_limits));
    std::error_code error;
    fs::create_directories(roots.boards_root, error);
    if (error) {
        return fail("{}", error.message());
    }
    // Extracted inside the boards root so that the finished package can be renamed into place on
    // the same file system.
    const fs::path extraction =
        roots.boards_root / ZARN_TRY(unique_folder_name(libraries::k_extraction_prefix));
    // Created and held here, the archive extracted below it, so that a start-up sweep tells this import
    // from a killed one.
    fs::create_directories(extraction, error);
    if (error) {
        return fail("{}", error.message());
    }
    // Declared before `run`, so it is destroyed after it: library staging goes first, then the
    // extraction folder. On success the package folder has already been renamed out of it, and
    // just the remains are removed.
    const platform::fs::OwnedFolder extraction_guard(extraction);
    ImportTransaction run{.roots = roots,
                          .extraction = extraction,
                          .source_package_sha256 = source_sha256,
                          .library_staging = std::nullopt};
    return import_board_package(run, archive, subdirectory);
}

}  // namespace zarn::app::boards::package
