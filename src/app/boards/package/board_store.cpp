/*
 * Lists the installed board packages with a verdict on whether each can be used, and deletes a
 * package together with its library folders. Listing is lenient: a folder whose manifest can't be
 * read is left out, and other problems end up as the entry's availability error. Deletion is
 * strict: under a lock for the board id, it checks the target paths and the manifest before the
 * first removal, and stops with an error on a doubt. The path walk that guards deletion also
 * guards the compiler settings file.
 */
#include "app/boards/package/board_store.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "app/boards/package/board_id_locks.hpp"
#include "app/boards/passport/core_compatibility.hpp"
#include "app/boards/passport/core_requirement.hpp"
#include "app/boards/passport/passport_evaluation.hpp"
#include "app/boards/passport/passport_file.hpp"
#include "app/observation/resource_claims/resource_claims.hpp"
#include "app/quality/gate/package_files.hpp"
#include "app/quality/identifiers/package_identifiers.hpp"
#include "app/quality/report/installed_verification.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/fqbn/written_fqbn.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::boards::package {
namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

constexpr std::size_t k_max_board_id_bytes = 128;
// 16 MiB, the read limit for board.json in both listing and deletion.
constexpr std::size_t k_max_manifest_bytes = 16u << 20;
// Shown when there is no core status at all, and also when an unusable status comes with a blank
// message.
constexpr std::string_view k_core_not_ready = "板卡 Core 环境尚未就绪。";

// board.json of a package folder with every leading byte-order mark dropped; none on any failure.
std::optional<json::Value> read_listed_manifest(const fs::path& folder) {
    auto text = platform::fs::read_regular_file_bounded(folder / "board.json", k_max_manifest_bytes);
    if (!text) {
        return std::nullopt;
    }
    std::string_view rest = *text;
    // A loop, not a single test, so a file that starts with two marks is still read.
    while (rest.starts_with("\xEF\xBB\xBF")) {
        rest.remove_prefix(3);
    }
    auto parsed = json::parse(rest, json::Utf8Check::strings_taken);
    if (!parsed || parsed->kind() != json::Kind::object) {
        return std::nullopt;
    }
    return std::move(*parsed);
}

// Turns the custom_menus object into a list of options with their values. For example,
// {"cpu":{"selected":"b","options":[{"value":"a"},{"value":"b","label":"B"}]}} gives one option
// "cpu", labelled "cpu", with value "a" labelled "a" and value "b" labelled "B" and marked
// selected. The names are views into the menus, which must stay alive during the call.
std::vector<json::Value> config_options_of(const json::Object& menus) {
    std::vector<std::string_view> names;
    for (const auto& entry : menus) {
        names.push_back(entry.key);
    }
    // Sorting by name makes the result independent of the order in which the manifest lists its
    // menus.
    std::ranges::sort(names);
    std::vector<json::Value> options;
    for (const std::string_view name : names) {
        const json::Value& menu = *menus.find(name);
        const json::Object empty;
        // A menu that is not an object is treated as an empty one: it still gives an option,
        // labelled with its own name and without values. Malformed list items are handled the same
        // way below and get an empty value.
        const json::Object& object = menu.kind() == json::Kind::object ? menu.as_object() : empty;
        const std::string* selected = json::find_string(object, "selected");
        json::Array values;
        if (const json::Value* list = json::find_member(object, "options", json::Kind::array)) {
            for (const json::Value& option : list->as_array()) {
                const json::Object& item = option.kind() == json::Kind::object ? option.as_object() : empty;
                const std::string value = json::string_or(item, "value", "");
                json::Object entry;  // keys in byte order
                // The flag is set when true and otherwise left out, so a reader must take its
                // absence as not selected.
                if (selected && *selected == value) {
                    entry.set("selected", true);
                }
                entry.set("value", value);
                entry.set("value_label", json::string_or(item, "label", value));
                values.emplace_back(std::move(entry));
            }
        }
        json::Object entry;
        entry.set("option", std::string(name));
        entry.set("option_label", json::string_or(object, "label", name));
        entry.set("values", std::move(values));
        options.emplace_back(std::move(entry));
    }
    return options;
}

std::string package_path(const fs::path& folder, const json::Object& manifest) {
    const std::string* extends = json::find_string(manifest, "extends");
    if (!extends) {
        return folder.string();
    }
    std::error_code error;
    const fs::path canonical = fs::canonical(folder / *extends, error);
    // fs::canonical fails when the extended folder does not exist; the joined path is then
    // reported as written, so the entry still shows where the manifest points.
    return error ? (folder / *extends).string() : canonical.string();
}

// The availability verdict: the first reason the package may not be used, or none.
std::optional<std::string> availability_error(const records::BoardPackageEntry& entry,
                                              const std::optional<std::string>& graph_error,
                                              bool quality_valid, bool has_lock_file) {
    // The order decides which reason the user sees when several apply: resource graph, quality
    // report, passport, then core.
    if (graph_error) {
        return graph_error;
    }
    if (!quality_valid) {
        // The first text is for a report that exists but does not hold for this package, the
        // second for a package that has no report.
        return entry.quality_report ? "板卡包质量认证失败、已过期或内容哈希发生变化，请重新导入并体检。"
                                    : "板卡包缺少完整且可供运行时信任的质量报告，请重新导入并体检。";
    }
    // A lock file without a passport means the file could not be read or its evaluation gave
    // nothing. A package that never had a lock file passes this step.
    if (!entry.passport && has_lock_file) {
        return "板卡锁文件与当前认证环境不一致，需要重新验证。";
    }
    // The status is unset when the manifest has no arduino_core or when that requirement does not
    // parse, so both cases make the board unusable.
    if (!entry.core_status) {
        return std::string(k_core_not_ready);
    }
    if (!entry.core_status->usable) {
        const std::string& message = entry.core_status->message;
        return text::trim_white_space(message).empty() ? std::string(k_core_not_ready) : message;
    }
    return std::nullopt;
}

// Builds one list entry from a package folder. None is returned just for an unreadable manifest or
// a missing or empty id; later problems keep the entry in the list, so the user can see the board
// and the reason it is unavailable.
std::optional<records::BoardPackageEntry> list_entry(const quality::BoardPackageRoots& roots,
                                                     const fs::path& folder) {
    const std::optional<json::Value> document = read_listed_manifest(folder);
    if (!document) {
        return std::nullopt;
    }
    const json::Object& manifest = document->as_object();
    const std::string* id = json::find_string(manifest, "id");
    if (!id || id->empty()) {
        return std::nullopt;
    }
    records::BoardPackageEntry entry;
    if (const json::Value* graph = manifest.find("resource_graph")) {
        entry.resource_graph = *graph;
    }
    entry.id = *id;
    entry.name = json::string_or(manifest, "name", "Unknown Board");
    entry.version = json::string_or(manifest, "version", "");
    entry.vendor = json::string_or(manifest, "vendor", "");
    if (const std::string* author = json::find_string(manifest, "author")) {
        entry.author = *author;
    }
    entry.fqbn_base = json::string_or(manifest, "fqbn_base", "");
    if (const json::Value* pins = json::find_member(manifest, "pins", json::Kind::array)) {
        entry.pins = pins->as_array();
    }
    entry.icon = json::string_or(manifest, "icon", "\xF0\x9F\x93\xA6_DEBUG");
    // The group is the architecture part of the FQBN, so "arduino:avr:uno" goes under "avr"; a
    // base without one goes under "Custom".
    const std::optional<std::string_view> architecture = engine::fqbn::architecture_token(entry.fqbn_base);
    entry.group = architecture && !architecture->empty() ? std::string(*architecture) : "Custom";
    entry.description = json::string_or(manifest, "description", "");
    entry.path = package_path(folder, manifest);
    if (const json::Value* core = manifest.find("arduino_core")) {
        // The raw value is kept even when it does not parse as a requirement; just the status
        // stays unset then.
        entry.arduino_core = *core;
        if (const auto requirement = passport::parse_arduino_core_requirement(*core)) {
            entry.core_status = passport::check_core_requirement(roots.data_root, *requirement);
        }
    }
    if (const json::Value* menus = json::find_member(manifest, "custom_menus", json::Kind::object)) {
        entry.config_options = config_options_of(menus->as_object());
    }
    // Looks at the entry itself without following a link, so a link whose target is gone still
    // counts as a lock file and the board is reported as needing verification.
    const bool has_lock_file =
        disk::kind(folder / passport::k_board_passport_file, disk::Links::own) != disk::Kind::missing;
    // Failure to read or evaluate the passport is not reported here. It leaves the passport unset,
    // which availability_error turns into a reason because the lock file was seen above.
    if (auto stored = passport::read_board_passport(folder)) {
        auto evaluated = passport::evaluate_board_passport(std::move(*stored), *document, folder,
                                                           roots.data_root / "board-package-libraries" / *id,
                                                           roots.data_root);
        if (evaluated) {
            entry.passport = std::move(*evaluated);
        }
    }
    entry.quality_report = quality::verify_installed_package_quality(folder);
    // The report must carry the id from the manifest as well as pass the loader check, so a report
    // belonging to another package does not make this one usable.
    const bool quality_valid = entry.quality_report && entry.quality_report->package_id == *id &&
                               quality::is_runtime_loader_validated(entry.quality_report, "board");
    const std::optional<std::string> graph_error =
        entry.resource_graph ? observation::validate_board_resources(*entry.resource_graph) : std::nullopt;
    entry.availability_error = availability_error(entry, graph_error, quality_valid, has_lock_file);
    entry.usable = !entry.availability_error;
    // A logo that does not resolve inside the package rules leaves the path unset and has no
    // effect on the verdict, which is already settled.
    if (const std::string* logo = json::find_string(manifest, "vendor_logo")) {
        if (const auto file = quality::resolve_package_file(folder, *logo)) {
            entry.vendor_logo_path = file->string();
        }
    }
    return entry;
}

// The target below `root` named by the id, without touching the disk.
Result<fs::path> guard_board_deletion_root(const fs::path& root, std::string_view id) {
    const std::string checked = ZARN_TRY(validate_board_id(id));
    const fs::path joined = root / checked;
    // Compares path text, not disk state: the result must sit directly under the root. With root
    // "boards", "zarn-uno" passes, while "a/b" would have the parent "boards/a" and be refused
    // even if the id check let it through.
    if (joined == root || joined.parent_path() != root) {
        return fail("Refusing to resolve a board deletion outside its root.");
    }
    return joined;
}

// Whether `target` exists as a strict direct child of `root`, both proven real folders.
Result<bool> ensure_direct_child_of_root(const fs::path& root, const fs::path& target,
                                         std::string_view label) {
    const auto canonical_root = ZARN_TRY(resolve_deletion_path(root, fmt::format("{} root", label)));
    const auto canonical_target = ZARN_TRY(resolve_deletion_path(target, label));
    // A missing target is an ordinary answer, not an error, because a board need not have a folder
    // under all the roots.
    if (!canonical_target) {
        return false;
    }
    // Reached when the target was found although the root was absent a moment earlier, so the disk
    // changed between the two walks.
    if (!canonical_root) {
        return fail("Refusing {} because its root does not exist.", label);
    }
    // Repeats the direct child test on canonical paths, which reflect what is really on disk and
    // not just how the path was written.
    if (*canonical_target == *canonical_root || canonical_target->parent_path() != *canonical_root) {
        return fail(
            "Refusing {} because its canonical path is not a strict direct child of its canonical root.",
            label);
    }
    return true;
}

// The label goes into error and result messages. It is a view, so it has to refer to text that
// outlives the target, as the string literals below do.
struct DeletionTarget {
    fs::path root;
    std::string_view label;
};

// The order matters to delete_board_package: index 0 is the package itself, whose removal must
// succeed, and the later ones are library folders whose cleanup may fail with a warning.
std::array<DeletionTarget, 3> deletion_targets(const quality::BoardPackageRoots& roots) {
    return {DeletionTarget{boards_root_of(roots), "board package"},
            DeletionTarget{roots.data_root / "board-package-libraries", "board-package libraries"},
            DeletionTarget{roots.data_root / "libraries", "legacy board libraries"}};
}

// Accepts an FQBN with options and reduces it to its base, so "arduino:avr:uno:cpu=x" becomes
// "arduino:avr:uno". Fewer than three fields, a slash or backslash, or an empty field after the
// third gives none.
std::optional<std::string> legacy_fqbn_base(std::string_view text) {
    if (text.find_first_of("/\\") != std::string_view::npos) {
        return std::nullopt;
    }
    const engine::fqbn::WrittenFqbn fqbn = engine::fqbn::WrittenFqbn::trimmed(text);
    const auto& fields = fqbn.fields();
    // The size test must come first: without it, begin() + 3 could point past the end.
    if (fields.size() < 3 ||
        std::any_of(fields.begin() + 3, fields.end(), [](auto f) { return f.empty(); })) {
        return std::nullopt;
    }
    return canonical_base_fqbn(fqbn.base());
}

// Confirms that the folder holds the package it is named after and returns its base FQBN. An error
// here stops the deletion while the folder is still intact.
Result<std::string> read_board_manifest_before_deletion(const fs::path& folder, std::string_view id) {
    auto text = platform::fs::read_regular_file_bounded(folder / "board.json", k_max_manifest_bytes);
    if (!text) {
        return fail("Cannot read installed board manifest before deletion: {}", text.error().message);
    }
    auto parsed = json::parse(text::strip_utf8_bom(*text), json::Utf8Check::strings_taken);
    if (!parsed) {
        return fail("Invalid installed board.json: {}", parsed.error().message);
    }
    const json::Object empty;
    // A document that is not an object is read as an empty one, so it fails below with the message
    // about a missing id.
    const json::Object& manifest = parsed->kind() == json::Kind::object ? parsed->as_object() : empty;
    const std::string* manifest_id = json::find_string(manifest, "id");
    if (!manifest_id) {
        return fail("Installed board.json requires its package id before deletion.");
    }
    if (!validate_board_id(*manifest_id)) {
        return fail("Installed board.json contains an invalid package id.");
    }
    // A folder whose manifest names another board is not deleted under the requested id.
    if (*manifest_id != id) {
        return fail("Installed board.json id '{}' does not match directory '{}'.", *manifest_id, id);
    }
    std::optional<std::string> base;
    if (const std::string* fqbn_base = json::find_string(manifest, "fqbn_base")) {
        base = canonical_base_fqbn(*fqbn_base);
        if (!base) {
            return fail("Installed board.json fqbn_base must be a safe three-part base FQBN.");
        }
    }
    // When both members exist they must agree: fqbn_base "arduino:avr:uno" with fqbn
    // "arduino:avr:uno:cpu=x" is accepted, but with "arduino:avr:nano" it is an error. When just
    // the older member exists, it supplies the base.
    if (const std::string* fqbn = json::find_string(manifest, "fqbn")) {
        const auto legacy = legacy_fqbn_base(*fqbn);
        if (!legacy) {
            return fail("Installed board.json legacy fqbn is invalid.");
        }
        if (base && *base != *legacy) {
            return fail("Installed board.json fqbn_base '{}' conflicts with legacy fqbn base '{}'.", *base,
                        *legacy);
        }
        base = legacy;
    }
    if (!base) {
        return fail("Installed board.json requires fqbn_base before deletion.");
    }
    return *base;
}

}  // namespace

// Packages live under the desktop data root, whereas the library folders removed with them are
// under data_root.
fs::path boards_root_of(const quality::BoardPackageRoots& roots) {
    return roots.desktop_data_root / "Zarn" / "boards";
}

// Returns the id unchanged and never repairs it: surrounding white space is an error, not
// something to trim. The specific tests come before the general identifier rule so the caller gets
// the more precise message.
Result<std::string> validate_board_id(std::string_view id) {
    const std::string_view trimmed = text::trim_white_space(id);
    if (trimmed.empty()) {
        return fail("Board ID cannot be empty.");
    }
    if (trimmed != id) {
        return fail("Board ID must not contain leading or trailing whitespace.");
    }
    if (id.size() > k_max_board_id_bytes) {
        return fail("Board ID exceeds the {} byte limit.", k_max_board_id_bytes);
    }
    if (!quality::is_valid_package_identifier(id, false)) {
        return fail("Invalid board package ID.");
    }
    return std::string(id);
}

std::vector<records::BoardPackageEntry> list_custom_boards(const quality::BoardPackageRoots& roots) {
    std::vector<records::BoardPackageEntry> entries;
    // A boards folder that can't be read gives an empty list, so a caller can't tell it from a
    // folder without boards.
    for (const platform::fs::FolderEntry& listed :
         platform::fs::folder_entries(boards_root_of(roots)).value_or(std::vector<platform::fs::FolderEntry>{})) {
        // The kind is taken after following links, so a link to a package folder is listed;
        // deletion refuses such a link in resolve_deletion_path.
        if (platform::fs::followed_kind(listed) != disk::Kind::folder) {
            continue;
        }
        if (auto entry = list_entry(roots, listed.path)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// Walks the absolute path from its root downwards and demands that every existing part is a real
// folder. Gives the canonical path if the whole path exists, an empty optional if its tail is
// missing, and an error for a link, a non-folder or a part that can't be inspected.
Result<std::optional<fs::path>> resolve_deletion_path(const fs::path& path, std::string_view label) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) {
        return fail("Failed to resolve deletion path: {}", error.message());
    }
    bool missing = false;
    fs::path walked;
    for (const fs::path& component : absolute) {
        walked /= component;
        const disk::Entry entry = disk::entry(walked, disk::Links::own);
        // Absence counts just when the lookup reported no error; otherwise an entry hidden by,
        // say, a permission problem would pass as missing. The walk goes on so that a child found
        // below a missing parent is noticed.
        if (!entry.exists() && entry.error == 0) {
            missing = true;
            continue;
        }
        if (entry.error != 0) {
            return fail("Failed to inspect {} ancestor '{}': {}", label, walked.string(),
                        platform::fs::SystemError{entry.error}.text());
        }
        if (missing) {
            return fail("Refusing {} because a child exists below a missing ancestor.", label);
        }
        if (entry.kind == disk::Kind::link) {
            return fail("Refusing {} because ancestor '{}' is a symlink or reparse point.", label,
                        walked.string());
        }
        if (entry.kind != disk::Kind::folder) {
            return fail("Refusing {} because ancestor '{}' is not a directory.", label, walked.string());
        }
    }
    if (missing) {
        return std::optional<fs::path>();
    }
    // Done after the walk, because canonical resolves links silently and the result would no
    // longer show that one was on the way.
    fs::path canonical = fs::canonical(absolute, error);
    if (error) {
        return fail("Failed to canonicalize {}: {}", label, error.message());
    }
    return std::optional(std::move(canonical));
}

// Accepts a settings file that does not exist yet, even in a folder that does not exist yet, as
// long as the existing ancestors are real folders. An existing path must not be a link or a
// folder.
Result<void> check_compile_accel_settings_path(const fs::path& path) {
    if (!path.has_parent_path()) {
        return fail("Compile acceleration settings path has no parent.");
    }
    const auto folder = ZARN_TRY(resolve_deletion_path(path.parent_path(), "compiler settings directory"));
    const disk::Entry entry = disk::entry(path, disk::Links::own);
    if (!entry.exists() && entry.error == 0) {
        return {};
    }
    if (entry.error != 0) {
        return fail("Failed to inspect compiler settings file '{}': {}", path.string(),
                    platform::fs::SystemError{entry.error}.text());
    }
    // The folder was missing during the walk but the file is there now, so the ancestor checks did
    // not cover the path as it stands and the file is refused.
    if (!folder) {
        return fail("Compiler settings file exists below a missing directory.");
    }
    if (entry.kind == disk::Kind::link) {
        return fail("Compiler settings file must not be a symlink or reparse point.");
    }
    if (entry.kind == disk::Kind::folder) {
        return fail("Compiler settings path must be a regular file.");
    }
    return {};
}

// Requires exactly three fields, each a valid identifier without surrounding white space.
// "arduino:avr:uno" is returned, while "arduino:avr" and "arduino:avr:uno:cpu=x" give none; the
// second form is what legacy_fqbn_base is for.
std::optional<std::string> canonical_base_fqbn(std::string_view text) {
    const engine::fqbn::WrittenFqbn fqbn = engine::fqbn::WrittenFqbn::trimmed(text);
    const auto is_plain_token = [](std::string_view token) {
        return quality::is_valid_package_identifier(token, false) && text::trim_white_space(token) == token;
    };
    if (fqbn.fields().size() != 3 || !std::ranges::all_of(fqbn.fields(), is_plain_token)) {
        return std::nullopt;
    }
    return fqbn.base();
}

Result<BoardRemoval> delete_board_package(const quality::BoardPackageRoots& roots, std::string_view id,
                                          bool require_existing) {
    // Held until the function returns, so the checks, the manifest read and the removals happen
    // under one lock for this id.
    const BoardIdLock lock = lock_board_id(id);
    std::array<fs::path, 3> paths;
    std::array<bool, 3> exists{};
    const auto targets = deletion_targets(roots);
    // Both check loops run over all targets before anything is removed. A bad path for a library
    // folder thus stops the deletion while the package is still whole.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        paths[i] = ZARN_TRY(guard_board_deletion_root(targets[i].root, id));
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        exists[i] = ZARN_TRY(ensure_direct_child_of_root(targets[i].root, paths[i], targets[i].label));
    }
    BoardRemoval removal;
    if (exists[0]) {
        // Must come before remove_all, since the manifest goes with the folder and the caller
        // receives the base FQBN in the result. It stays unset when there was no package.
        removal.base_fqbn = ZARN_TRY(read_board_manifest_before_deletion(paths[0], id));
        std::error_code error;
        fs::remove_all(paths[0], error);
        if (error) {
            return fail("Failed to remove board package '{}': {}", id, error.message());
        }
        removal.messages.push_back(fmt::format("Removed board package '{}'.", id));
    } else if (require_existing) {
        // Returns before the library folders are touched. Without require_existing, a missing
        // package is noted as a message and leftover libraries are still cleaned up.
        return fail("Board package '{}' was not found.", id);
    } else {
        removal.messages.push_back(fmt::format("Board package '{}' was not found.", id));
    }
    // Starts at 1 because the package was handled above. A failure here is recorded as a message
    // and the loop goes on, so one stubborn folder neither turns the result into an error nor
    // keeps the next from being cleaned.
    for (std::size_t i = 1; i < targets.size(); ++i) {
        if (!exists[i]) {
            continue;
        }
        std::error_code error;
        fs::remove_all(paths[i], error);
        removal.messages.push_back(
            error ? fmt::format("Warning: board package was removed, but {} cleanup for '{}' failed: {}",
                                targets[i].label, id, error.message())
                  : fmt::format("Removed {} for '{}'.", targets[i].label, id));
    }
    return removal;
}

}  // namespace zarn::app::boards::package
