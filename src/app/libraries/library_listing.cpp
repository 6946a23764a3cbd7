/*
 * Lists the installed libraries that suit a board, and deletes one of them. A listing turns the
 * board and the package id into scope folders, scans each into entries with their manifest, block
 * data, quality report and runtime state, and then reduces entries for the same library to one
 * winner. The scans share one entry list and one set of seen paths, so a folder reached through
 * two scopes is taken once, by the first. A deletion takes its folder from a path inside a managed
 * root or from id and board, and in both cases needs the install marker file in it.
 */
#include "app/libraries/library_listing.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "app/libraries/json_members.hpp"
#include "app/libraries/library_packages.hpp"
#include "app/quality/block_packages/block_entrypoints.hpp"
#include "app/quality/block_packages/block_manifest.hpp"
#include "app/quality/block_packages/manifest_lists.hpp"
#include "app/quality/gate/hardware_validation.hpp"
#include "app/quality/gate/package_files.hpp"
#include "app/quality/gate/report_bootstrap.hpp"
#include "app/quality/identifiers/package_identifiers.hpp"
#include "app/quality/report/installed_verification.hpp"
#include "app/quality/runtime_trust/block_runtime_trust.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/log/app_logger.hpp"
#include "base/text/split.hpp"
#include "base/text/unicode_class.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/path_guard.hpp"

namespace zarn::app::libraries {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
using records::LibraryListEntry;

namespace {

// 16 MiB, the bound for reading a library.json, so an oversized file is not loaded whole.
constexpr std::size_t k_manifest_max_bytes = 16u << 20;
// Used for both refusals in delete_library: a managed root itself, and a folder without the
// install marker.
constexpr std::string_view k_protected = "This library belongs to the board or system and is protected";

constexpr std::string_view k_declarative_safe_reason =
    "The certified runtime contains declarative JSON data only; no third-party JavaScript is executed.";
constexpr std::string_view k_quality_blocked_reason =
    "The declarative runtime is missing an intact quality report certified for the runtime loader.";
constexpr std::string_view k_legacy_reason =
    "Legacy JavaScript has no strong isolation runtime and cannot execute in the main WebView.";

// A member that is missing, gives no string or is blank comes back as none, so callers have one
// case to handle. A value that is returned is never empty.
std::optional<std::string> trimmed_text(const json::Object& object, std::string_view key) {
    const std::string* found = json::find_string(object, key);
    if (found == nullptr) {
        return std::nullopt;
    }
    const std::string_view trimmed = text::trim_white_space(*found);
    return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

// For keys and comparisons only: backslashes and invalid bytes are replaced, so the result may no
// longer open the file.
std::string slash_text(const fs::path& path) {
    return text::replace_all(text::to_valid_utf8(path.string()), "\\", "/");
}

// Goes by the last extension and ignores case: "toolbox.min.JS" is a script, "blocks.json" is not.
bool is_script_entrypoint(const std::optional<fs::path>& path) {
    if (!path) {
        return false;
    }
    const std::string name = path->filename().string();
    const std::size_t dot = name.rfind('.');
    // A dot at position 0 marks a hidden name such as ".js", which has no extension. ".." needs
    // its own test because its last dot is at position 1.
    if (dot == std::string::npos || dot == 0 || name == "..") {
        return false;
    }
    const std::string extension = text::to_ascii_lowercase(std::string_view(name).substr(dot + 1));
    return extension == "js" || extension == "mjs" || extension == "cjs";
}

std::optional<std::string> path_text(const std::optional<fs::path>& path) {
    return path ? std::optional<std::string>(text::to_valid_utf8(path->string())) : std::nullopt;
}

struct ScanContext {
    // The base as the board was written, matched against package ids and turned into the folder
    // name of the board's scope. All three members stay empty when no board is asked for.
    std::optional<std::string> board_scope;
    // The requested board's base and its architecture in lower case, for the block packages' lists.
    std::optional<std::string> board_base;
    std::optional<std::string> architecture;
};

records::BlockRuntimeTrustState trust_state(std::string_view state, bool executable, const std::string& id,
                                            const std::optional<records::PackageQualityReport>& report,
                                            std::string_view reason) {
    // The values are placed by position, so a change in the order of the record's members must be
    // followed here. The content hash is taken from the report, when there is one, and ties the
    // state to the content that was checked.
    return {std::string(state), executable,         id, report ? report->source_content_sha256 : std::nullopt,
            std::nullopt,       std::string(reason)};
}

// The block data, quality report and runtime state of one library folder.
void describe_blocks(LibraryListEntry& entry, const fs::path& folder,
                     std::optional<records::BlockPackageManifest> manifest,
                     quality::BlockFindings& findings) {
    // The manifest is only borrowed here and is moved into the entry at the very end. The
    // discovery can add findings of its own, which is why the caller copies them out after this
    // function.
    const quality::DiscoveredBlockEntrypoints found =
        quality::discover_block_entrypoints(folder, manifest ? &*manifest : nullptr, findings);
    // One script among the three files is enough to make the whole package legacy.
    const bool legacy = is_script_entrypoint(found.blocks) || is_script_entrypoint(found.generator) ||
                        is_script_entrypoint(found.toolbox);
    // Complete means that all three files are there and that each has a kind recognised for its
    // role; one unrecognised file leaves the runtime incomplete.
    const bool complete = found.blocks && found.generator && found.toolbox &&
                          quality::entrypoint_kind_of("blocks", found.blocks->string()) &&
                          quality::entrypoint_kind_of("generator", found.generator->string()) &&
                          quality::entrypoint_kind_of("toolbox", found.toolbox->string());
    // Reads the entry's id and its user_installed flag, so the caller must have set both. The
    // report has to exist before the runtime state, which is judged from it below.
    entry.quality_report = quality::bootstrap_managed_package_quality_report(
        folder, entry.id, complete,
        entry.user_installed ? quality::PackageOrigin::user_installed : quality::PackageOrigin::managed,
        findings);
    if (complete) {
        const bool certified =
            quality::is_quality_content_certified(entry.quality_report, "block-library", entry.id);
        // Executable is false in both outcomes, since a complete runtime is data; the certificate
        // decides only between "declarative-safe" and "quality-blocked".
        entry.runtime_activation = trust_state(
            certified ? "declarative-safe" : "quality-blocked", false, entry.id, entry.quality_report,
            certified ? k_declarative_safe_reason : k_quality_blocked_reason);
    } else {
        entry.runtime_activation = quality::evaluate_block_runtime_trust(entry.id, entry.quality_report);
        // A library without any block file is an ordinary library and gets no warning. A legacy
        // one is left out because it gets its own finding below.
        if ((found.blocks || found.generator || found.toolbox) && !legacy) {
            findings.push_back(
                {"incomplete-declarative-runtime", "warning",
                 "The block runtime is incomplete. Zarn requires JSON block definitions, zarn-generator "
                 "JSON, and a JSON/XML toolbox before activation."});
        }
    }
    if (legacy) {
        findings.push_back(
            {"legacy-javascript-disabled", "error",
             "Executable Blockly JavaScript is disabled in Zarn 1.0. Exact-hash approval is an identity "
             "record, not a sandbox; migrate to JSON block definitions and zarn-generator JSON."});
        // Replaces whatever state was set above. The early return then leaves the entrypoints, the
        // three flags, the search entries and the block manifest unfilled, so none of the
        // package's blocks is offered.
        entry.runtime_activation =
            trust_state("legacy-disabled", true, entry.id, entry.quality_report, k_legacy_reason);
        return;
    }
    entry.block_entrypoints = {path_text(found.blocks), path_text(found.generator), path_text(found.toolbox)};
    entry.has_blocks = found.blocks.has_value();
    entry.has_generator = found.generator.has_value();
    entry.has_toolbox = found.toolbox.has_value();
    if (manifest) {
        // The search entries are built first because the next line moves the manifest away.
        entry.block_search_entries = build_block_search_entries(*manifest);
        entry.block_manifest = std::move(manifest);
    }
}

// Appends one entry for each suitable library directly below `root`. Both `entries` and `seen`
// carry over from scope to scope.
void scan_library_scope(const ScanContext& context, const fs::path& root, std::string_view location,
                        const std::optional<std::string>& scope_detail,
                        std::vector<LibraryListEntry>& entries, std::set<std::string>& seen) {
    std::vector<fs::path> folders;
    // A root that is missing or cannot be read counts as empty, so the caller need not check that
    // a scope exists.
    for (platform::fs::FolderEntry& entry : platform::fs::folder_entries(root).value_or(std::vector<platform::fs::FolderEntry>{})) {
        folders.push_back(std::move(entry.path));
    }
    // The "Global" scan also meets the board and architecture folders kept inside "libraries".
    // They are passed over unless they look like a library themselves, with a library.json, a
    // "src" folder or a header directly inside.
    for (const fs::path& folder : folders) {
        // Hidden folders are an install's staging or backup copies, never a library of their own.
        if (folder.filename().string().starts_with('.') || !disk::is_folder(folder, disk::Links::own) ||
            disk::exists(folder / "board.json", disk::Links::own) || !looks_like_library_dir(folder)) {
            continue;
        }
        LibraryListEntry entry;
        // A name that is not valid UTF-8 becomes empty instead of being altered into a name that
        // no folder has.
        entry.folder_name = text::is_valid_utf8(folder.filename().string()) ? folder.filename().string() : "";
        entry.manifest = read_library_manifest_summary(folder);
        // The manifest's id goes first and the folder name stands in for it. The quality report
        // and the duplicate key both use this value.
        entry.id = entry.manifest && entry.manifest->id ? *entry.manifest->id : entry.folder_name;
        // Linux paths keep their case: two folders that differ only in case are two libraries.
        entry.entry_key = slash_text(folder);
        // The path is recorded before the architecture filters. They give the same result in each
        // scope, so a folder turned down once needs no second look.
        if (!seen.insert(entry.entry_key).second) {
            continue;
        }
        if (disk::is_folder(folder / "assets", disk::Links::own)) {
            entry.assets_path = text::to_valid_utf8((folder / "assets").string());
        }
        quality::LoadedBlockManifest loaded = quality::load_block_package_manifest(folder, entry.folder_name);
        // Applies only when the manifest has a list and a board is known. For a board of
        // architecture "avr", the lists ["*"], [" AVR "] and [] pass, while ["esp32"] drops the
        // library.
        if (entry.manifest && entry.manifest->architectures && context.architecture) {
            const auto& listed = *entry.manifest->architectures;
            const bool any = std::ranges::any_of(
                listed, [](const std::string& a) { return text::trim_white_space(a) == "*"; });
            const bool suits = std::ranges::any_of(listed, [&](const std::string& a) {
                return text::to_ascii_lowercase(text::trim_white_space(a)) == *context.architecture;
            });
            if (!listed.empty() && !any && !suits) {
                continue;
            }
        }
        // The block package has a compatibility list of its own, and a library must pass both
        // filters.
        if (loaded.manifest && !quality::is_architecture_listed(loaded.manifest->compatibility,
                                                                context.board_base, context.architecture)) {
            continue;
        }
        // Must be set before describe_blocks, which derives the package's origin from it. The same
        // marker file later decides whether delete_library may remove the folder.
        entry.user_installed = disk::is_file(folder / k_install_marker_file, disk::Links::own);
        describe_blocks(entry, folder, std::move(loaded.manifest), loaded.findings);
        // Copied only now, as describe_blocks adds to the findings that loading the manifest had
        // left.
        for (const quality::BlockPackageFinding& finding : loaded.findings) {
            entry.diagnostics.push_back({finding.code, finding.message, finding.status});
        }
        // A manifest that was read has a name that is not blank, so the folder name is needed only
        // when there is no manifest.
        entry.name = entry.manifest ? entry.manifest->name : entry.folder_name;
        entry.version = entry.manifest ? entry.manifest->version : "Unknown";
        if (entry.manifest) {
            entry.vendor = entry.manifest->vendor;
            entry.vendor_category = entry.manifest->vendor_category;
            entry.vendor_category_en = entry.manifest->vendor_category_en;
            entry.vendor_category_order = entry.manifest->vendor_category_order;
            // The manifest gives a file inside the package; if it cannot be resolved within the
            // folder, the entry simply has no logo path.
            if (entry.manifest->vendor_logo) {
                entry.vendor_logo_path =
                    path_text(quality::resolve_package_file(folder, *entry.manifest->vendor_logo));
            }
            if (entry.manifest->icon) {
                entry.icon_path = path_text(quality::resolve_package_file(folder, *entry.manifest->icon));
            }
        }
        entry.path = text::to_valid_utf8(folder.string());
        entry.location = std::string(location);
        entry.scope_detail = scope_detail;
        entries.push_back(std::move(entry));
    }
}

// The higher number wins between copies of one library; an unknown location ranks lowest with 0.
// This order differs from the scan order: "Bundled" is scanned first, yet loses to "Board".
int scope_priority(std::string_view location) {
    static const std::map<std::string_view, int> priorities{
        {"BoardPackage", 5}, {"Board", 4}, {"Arch", 3}, {"Bundled", 2}, {"Global", 1}};
    const auto found = priorities.find(location);
    return found == priorities.end() ? 0 : found->second;
}

// Names are compared by letters and digits alone, so "DHT sensor-library" and "DHT Sensor Library"
// both give "name:dhtsensorlibrary". Libraries with blocks go by id, as do names without a letter
// or digit. The prefixes keep the two kinds of key apart.
std::string dedup_key(const LibraryListEntry& entry) {
    std::string normalized;
    const std::string valid = text::to_valid_utf8(entry.name);
    for (std::size_t offset = 0; offset < valid.size();) {
        // The text was made valid first, so each step spans one whole character and the
        // lower-casing gets complete sequences.
        const text::Utf8Step step = text::decode_utf8(valid, offset);
        if (text::is_letter_or_number(step.code_point)) {
            normalized += text::to_unicode_lowercase(std::string_view(valid).substr(offset, step.length));
        }
        offset += step.length;
    }
    if (!entry.has_blocks && !entry.block_manifest && !normalized.empty()) {
        return "name:" + normalized;
    }
    return "id:" + text::to_ascii_lowercase(entry.id);
}

// Compares as numbers when both versions parse, so 1.10.0 is newer than 1.9.0; as plain text it
// would be older. Equal versions give false, which lets the entry already chosen stay.
bool newer_version(std::string_view newcomer, std::string_view current) {
    const auto a = engine::libraries::parse_version_numbers(newcomer);
    const auto b = engine::libraries::parse_version_numbers(current);
    if (a && b) {
        return *a > *b;
    }
    return newcomer > current;
}

// Sorting comes first, so neither the order of the answer nor the winner of a tie depends on the
// order in which the file system lists folders. With equal priority and version, the entry sorted
// first is kept.
std::vector<LibraryListEntry> sorted_winners(std::vector<LibraryListEntry> entries) {
    std::ranges::stable_sort(entries, [](const LibraryListEntry& a, const LibraryListEntry& b) {
        return std::tuple(text::to_ascii_lowercase(a.name), a.version, a.location, a.path) <
               std::tuple(text::to_ascii_lowercase(b.name), b.version, b.location, b.path);
    });
    // Holds positions in `kept`, which stay valid while that vector grows; pointers to its
    // elements would not.
    std::map<std::string, std::size_t> winners;
    std::vector<std::optional<LibraryListEntry>> kept;
    for (LibraryListEntry& entry : entries) {
        const std::string key = dedup_key(entry);
        const auto found = winners.find(key);
        if (found == winners.end()) {
            winners.emplace(key, kept.size());
            kept.emplace_back(std::move(entry));
            continue;
        }
        LibraryListEntry& current = *kept[found->second];
        const int priority = scope_priority(entry.location);
        const int current_priority = scope_priority(current.location);
        // The scope counts before the version: 1.0.0 in "Board" (4) beats 2.0.0 in "Global" (1).
        // The winner takes over the loser's place in the list.
        if (priority > current_priority ||
            (priority == current_priority && newer_version(entry.version, current.version))) {
            current = std::move(entry);
        }
    }
    std::vector<LibraryListEntry> answer;
    // Filled from the winners only, so a dropped copy of a library causes no conflict with the
    // copy that was kept.
    std::map<std::string, std::string> block_owners;
    for (auto& entry : kept) {
        for (const records::BlockSearchEntry& block : entry->block_search_entries) {
            // The first library in the answer's order owns the type. A later one stays in the list
            // with an error diagnostic, and a type declared twice within one library is reported
            // as well.
            const auto [owner, inserted] = block_owners.emplace(block.type, entry->id);
            if (!inserted) {
                entry->diagnostics.push_back(
                    {"duplicate-block-type",
                     "Block type '" + block.type + "' is also declared by '" + owner->second + "'.",
                     "error"});
            }
        }
        answer.push_back(std::move(*entry));
    }
    return answer;
}

// The slash right after the root is required: "/data/libraries2" starts with "/data/libraries" but
// is not inside it. The size test comes first so that the index stays in range. The root must not
// end in a slash.
bool is_inside(const std::string& folder, const std::string& root) {
    return folder == root ||
           (folder.starts_with(root) && folder.size() > root.size() && folder[root.size()] == '/');
}

}  // namespace

// Gives none when library.json is missing, unreadable, no JSON object or without a name. The scan
// still lists such a folder, with the folder name and the version "Unknown".
std::optional<records::LibraryManifest> read_library_manifest_summary(const fs::path& folder) {
    const auto bytes = platform::fs::read_regular_file_bounded(folder / "library.json", k_manifest_max_bytes);
    if (!bytes) {
        return std::nullopt;
    }
    // A byte order mark, as some editors write one, is no part of the JSON and is removed before
    // parsing.
    const auto parsed = json::parse(text::strip_utf8_bom(*bytes));
    if (!parsed || parsed->kind() != json::Kind::object) {
        return std::nullopt;
    }
    const json::Object& object = parsed->as_object();
    records::LibraryManifest summary;
    const std::optional<std::string> name = trimmed_text(object, "name");
    if (!name) {
        return std::nullopt;
    }
    summary.name = *name;
    summary.version = trimmed_text(object, "version").value_or("Unknown");
    summary.author = quality::join_with_commas(object.find("author"));
    summary.maintainer = quality::join_with_commas(object.find("maintainer"));
    summary.vendor = trimmed_text(object, "vendor");
    summary.vendor_logo = trimmed_text(object, "vendor_logo");
    summary.vendor_category = trimmed_text(object, "vendor_category");
    summary.vendor_category_en = trimmed_text(object, "vendor_category_en");
    summary.vendor_category_order = saturated_integer(object.find("vendor_category_order"));
    summary.icon = trimmed_text(object, "icon");
    summary.sentence = trimmed_text(object, "sentence");
    summary.paragraph = trimmed_text(object, "paragraph");
    summary.website = trimmed_text(object, "website");
    summary.category = trimmed_text(object, "category");
    // The other three keys are accepted for the same list. The scan filters by the result, so a
    // change here alters which boards see a library.
    summary.architectures =
        quality::collect_json_list_field(object, "architectures", {"architecture", "platforms", "platform"});
    summary.includes = quality::collect_json_list_field(object, "includes", {});
    summary.id = trimmed_text(object, "id");
    // Targets that do not validate are left out, and the rest of the manifest still counts.
    if (const json::Value* validation = object.find("hardware_validation")) {
        if (auto targets = quality::validate_hardware_validation(folder, *validation)) {
            summary.hardware_validation = records::LibraryHardwareValidation{std::move(*targets)};
        }
    }
    return summary;
}

// Makes one entry for each block and merges in what the package states for all of them: keywords,
// dependencies, licence and id.
std::vector<records::BlockSearchEntry> build_block_search_entries(
    const records::BlockPackageManifest& manifest) {
    std::vector<records::BlockSearchEntry> entries;
    const bool v2 = manifest.schema_version == 2;
    for (const records::BlockManifestEntry& block : manifest.blocks) {
        records::BlockSearchEntry entry;
        entry.type = block.type;
        entry.category = block.category;
        entry.display_name = block.display_name;
        entry.description = block.description;
        entry.kind = block.kind;
        entry.keywords = manifest.keywords;
        entry.keywords.insert(entry.keywords.end(), block.keywords.begin(), block.keywords.end());
        // The parts of the type become keywords too: "dht_read__temp" adds "dht", "read" and
        // "temp", and the empty part between the two underscores is skipped.
        for (const std::string_view part : text::split_all(block.type, '_')) {
            if (!part.empty()) {
                entry.keywords.emplace_back(part);
            }
        }
        // std::ranges::unique removes only neighbours that are equal, so the sort has to come
        // first.
        std::ranges::sort(entry.keywords);
        entry.keywords.erase(std::ranges::unique(entry.keywords).begin(), entry.keywords.end());
        entry.fields = block.fields;
        entry.inputs = block.inputs;
        entry.output = block.output;
        entry.requires_ = block.requires_;
        entry.metadata_schema_version = manifest.schema_version;
        entry.metadata_source = v2 ? "v2" : "v1-adapted";
        // Only schema version 2 gets the list of described sections and the output contract.
        // Entries of another version leave both unset and are marked "v1-adapted".
        if (v2) {
            entry.metadata_completeness = {"semantics",  "dependencies", "output",   "hardware",
                                           "generation", "constraints",  "examples", "errors"};
            entry.output_contract = block.output;
        }
        entry.semantics = block.semantics;
        // The package's dependencies come before the block's own, and repeated ones are kept,
        // unlike the keywords.
        entry.dependencies = manifest.dependencies;
        entry.dependencies.insert(entry.dependencies.end(), block.dependencies.begin(),
                                  block.dependencies.end());
        entry.hardware = block.hardware;
        entry.generation = block.generation;
        entry.constraints = block.constraints;
        entry.examples = block.examples;
        entry.errors = block.errors;
        entry.package_license = manifest.license;
        entry.library_id = manifest.id;
        entry.source = "manifest";
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Asks for the two fixed names first and reads the folder only when neither is there. The header
// test looks at the top level only and respects case, so "Servo.h" counts and "Servo.H" does not.
bool looks_like_library_dir(const fs::path& folder) {
    if (disk::exists(folder / "library.json", disk::Links::own) ||
        disk::is_folder(folder / "src", disk::Links::own)) {
        return true;
    }
    for (const platform::fs::FolderEntry& entry : platform::fs::folder_entries(folder).value_or(std::vector<platform::fs::FolderEntry>{})) {
        const std::string name = entry.path.filename().string();
        if (name.ends_with(".h") || name.ends_with(".hpp")) {
            return true;
        }
    }
    return false;
}

// Without a package id, or with one equal to the board, "arduino:avr:uno" gives "arduino_avr_uno".
// A different package id is used as it is and goes before the board. With neither there is no key.
std::optional<std::string> library_scope_key(const std::optional<std::string>& board_scope,
                                             const std::optional<std::string>& board_package_id) {
    if (board_scope && (!board_package_id || *board_package_id == *board_scope)) {
        return text::replace_all(*board_scope, ":", "_");
    }
    return board_package_id;
}

Result<std::vector<LibraryListEntry>> list_libraries_for_board(const quality::BoardPackageRoots& roots,
                                                               const std::optional<std::string>& board,
                                                               const std::optional<std::string>& package_id) {
    ScanContext context;
    if (board) {
        // A board text that cannot be decoded ends the listing with an error, whereas no board at
        // all leads to the global scope alone.
        const engine::fqbn::BoardTarget target = ZARN_TRY(engine::fqbn::BoardTarget::decode(*board));
        context.board_scope = target.written_base();
        context.board_base = target.base();
        context.architecture = text::to_ascii_lowercase(target.architecture());
    }
    std::optional<std::string> trusted;
    // A blank package id counts as none.
    if (package_id && !text::trim_white_space(*package_id).empty()) {
        const std::string id(text::trim_white_space(*package_id));
        const bool same_as_board = context.board_scope && id == *context.board_scope;
        // The id becomes a folder name below, so it is checked before any path is built from it.
        // The board's own scope contains colons and is exempt, as library_scope_key replaces them.
        if (!same_as_board && !quality::is_valid_package_identifier(id, false)) {
            return fail("Board package id contains unsafe characters");
        }
        // An id other than the board's own needs a board, a desktop data root and a certificate
        // for that board. Otherwise it is logged and dropped, and the listing goes on with the
        // board's scope.
        if (same_as_board || (context.board_scope && !roots.desktop_data_root.empty() &&
                              quality::is_certified_board_package(roots, id, *context.board_scope))) {
            trusted = id;
        } else {
            log::warn("Ignoring untrusted board-package library scope: {}", id);
        }
    }
    const std::optional<std::string> key = library_scope_key(context.board_scope, trusted);
    std::vector<LibraryListEntry> entries;
    std::set<std::string> seen;
    const fs::path libraries = roots.data_root / "libraries";
    // An empty desktop root would turn this into a relative path, looked up from the working
    // directory.
    if (key && !roots.desktop_data_root.empty()) {
        scan_library_scope(context, roots.desktop_data_root / "Zarn/boards" / *key / "libraries", "Bundled",
                           key, entries, seen);
    }
    if (key) {
        scan_library_scope(context, roots.data_root / "board-package-libraries" / *key, "BoardPackage", key,
                           entries, seen);
        scan_library_scope(context, libraries / *key, "Board", key, entries, seen);
    }
    if (context.architecture) {
        scan_library_scope(context, libraries / *context.architecture, "Arch", context.architecture, entries,
                           seen);
    }
    // Scans the parent of the board and architecture folders, which is why it comes last. Without
    // a board this is the only scope, because no package id is accepted then.
    scan_library_scope(context, libraries, "Global", std::nullopt, entries, seen);
    return sorted_winners(std::move(entries));
}

// Without a desktop data root the third path is relative, and delete_library skips relative roots.
std::vector<fs::path> managed_library_roots(const quality::BoardPackageRoots& roots) {
    return {roots.data_root / "libraries", roots.data_root / "board-package-libraries",
            roots.desktop_data_root / "Zarn/boards"};
}

// A path that is not blank decides alone; otherwise the id and the board name a folder below
// "libraries". Both ways end in the same checks for existence and the install marker.
Result<std::string> delete_library(const quality::BoardPackageRoots& roots, std::string_view id,
                                   std::string_view board, const std::optional<std::string>& path) {
    constexpr std::string_view outside = "Refusing to delete library outside managed roots";
    fs::path target;
    const std::string_view given = path ? text::trim_white_space(*path) : std::string_view{};
    if (!given.empty()) {
        const fs::path folder(given);
        if (!disk::is_folder(folder)) {
            return fail("Library not found");
        }
        std::error_code error;
        const fs::path canonical = fs::canonical(folder, error);
        // absolute() resets the error code when it succeeds, so a failed canonical() is caught by
        // the comparison below: its empty path differs from the lexical one.
        const auto lexical = platform::fs::normalize_absolute_path(fs::absolute(folder, error));
        // A folder reached through a link is not addressed by its own path: refuse it.
        if (error || !lexical || *lexical != canonical) {
            return fail(std::string(outside));
        }
        const std::string folder_text = slash_text(canonical);
        bool inside = false;
        bool is_root = false;
        for (const fs::path& root : managed_library_roots(roots)) {
            if (root.is_relative() || !disk::exists(root, disk::Links::own)) {
                continue;
            }
            // The folder is already in canonical form, so the root has to be as well; a root
            // reached through a link would otherwise not match. If that fails, the root is
            // compared as given.
            const fs::path root_canonical = fs::canonical(root, error);
            const std::string root_text = slash_text(error ? root : root_canonical);
            if (is_inside(folder_text, root_text)) {
                inside = true;
                is_root = folder_text == root_text;
                break;
            }
        }
        if (!inside) {
            return fail(std::string(outside));
        }
        // A managed root itself is never removed, whatever it holds.
        if (is_root) {
            return fail(std::string(k_protected));
        }
        target = canonical;
    } else {
        // Without dots and slashes the id is a single folder name and cannot lead out of the
        // board's scope. An id such as "my.lib" is refused by the same rule and can be deleted
        // only by its path.
        if (id.find_first_of("./\\") != std::string_view::npos || text::trim_white_space(id).empty()) {
            return fail("Invalid library ID");
        }
        const std::string scope = ZARN_TRY(quality::parse_board_scope(board));
        target = roots.data_root / "libraries" / text::replace_all(scope, ":", "_") / id;
    }
    std::error_code error;
    if (!disk::exists(target, disk::Links::own)) {
        return fail("Library not found");
    }
    // Only a folder with the marker was installed for the user; anything else under the managed
    // roots is refused, even when the path and the id are right.
    if (!disk::is_file(target / k_install_marker_file, disk::Links::own)) {
        return fail(std::string(k_protected));
    }
    // With the error code a failure is reported instead of thrown. Part of the folder may already
    // be gone by then.
    fs::remove_all(target, error);
    if (error) {
        return fail("Failed to delete library: " + error.message());
    }
    return std::string("Deleted");
}

}  // namespace zarn::app::libraries
