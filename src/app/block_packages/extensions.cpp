#include "app/block_packages/extensions.hpp"

#include <algorithm>
#include <system_error>

#include "app/block_packages/extension_repair.hpp"
#include "app/block_packages/migration_store.hpp"
#include "app/libraries/library_packages.hpp"
#include "base/json/codec.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/log/app_logger.hpp"
#include "base/regex/regex.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::block_packages {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
using dispatch::BodyInput;
using dispatch::CommandOutcome;

namespace {

constexpr std::string_view k_bom = "\xEF\xBB\xBF";

// The text after the last dot of the final name, lower-cased; a leading dot alone starts no extension.
std::string lower_extension(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string()
                                                : text::to_ascii_lowercase(name.substr(dot + 1));
}

std::vector<fs::path> list_dir_sorted(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (platform::fs::FolderEntry& entry : platform::fs::folder_entries(folder).value_or(std::vector<platform::fs::FolderEntry>{})) {
        entries.push_back(std::move(entry.path));
    }
    std::ranges::sort(entries, [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return entries;
}

bool is_toolbox_xml_file(const fs::path& path) {
    if (!disk::is_file(path) || lower_extension(path) != "xml") {
        return false;
    }
    const auto content = read_text_file_utf8(path);
    if (!content) {
        return false;
    }
    const std::string lowered = text::to_ascii_lowercase(*content);
    return lowered.find("<category") != std::string::npos || lowered.find("<xml") != std::string::npos;
}

std::optional<fs::path> find_block_definitions_script(const fs::path& folder) {
    for (std::string_view name : {"blocks.js", "block.js", "block/blocks.js", "block/block.js"}) {
        if (disk::is_file(folder / name)) {
            return folder / name;
        }
    }
    for (const fs::path& entry : list_dir_sorted(folder)) {
        if (disk::is_file(entry) && lower_extension(entry) == "js") {
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_toolbox_xml(const fs::path& folder) {
    for (std::string_view name : {"toolbox.xml", "blocks/toolbox.xml"}) {
        if (is_toolbox_xml_file(folder / name)) {
            return folder / name;
        }
    }
    for (const fs::path& entry : list_dir_sorted(folder)) {
        if (is_toolbox_xml_file(entry)) {
            return entry;
        }
    }
    return std::nullopt;
}

Result<bool> remove_dir_if_present(const fs::path& path) {
    if (!disk::exists(path, disk::Links::own)) {
        return false;
    }
    std::error_code error;
    fs::remove_all(path, error);
    if (error) {
        return fail("Failed to remove {}: {}", path.string(), error.message());
    }
    return true;
}

bool is_plain_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string_view::npos;
}

void log_info(const std::string& message) {
    log::write(log::Level::info, k_extensions_log_target, message);
}

std::string trimmed(std::string_view text) {
    return std::string(text::trim_white_space(text));
}

void collect_into(const json::Value& value, HookNames& names) {
    if (value.kind() == json::Kind::array) {
        for (const json::Value& element : value.as_array()) {
            collect_into(element, names);
        }
        return;
    }
    if (value.kind() != json::Kind::object) {
        return;
    }
    const json::Object& object = value.as_object();
    const auto add = [](std::set<std::string>& set, const json::Value& name) {
        if (name.kind() == json::Kind::string && !trimmed(name.as_string()).empty()) {
            set.insert(trimmed(name.as_string()));
        }
    };
    if (const json::Value* list = object.find("extensions");
        list != nullptr && list->kind() == json::Kind::array) {
        for (const json::Value& name : list->as_array()) {
            add(names.extensions, name);
        }
    }
    if (const json::Value* name = object.find("extension")) {
        add(names.extensions, *name);
    }
    if (const json::Value* name = object.find("mutator")) {
        add(names.mutators, *name);
    }
    for (const json::Member& member : object) {
        collect_into(member.value, names);
    }
}

bool names_text(const json::Value* value, const std::set<std::string>& names) {
    return value != nullptr && value->kind() == json::Kind::string &&
           names.contains(trimmed(value->as_string()));
}

// The object without `key`, members otherwise in their order.
json::Object without(const json::Object& object, std::string_view key) {
    json::Object kept;
    for (const json::Member& member : object) {
        if (member.key != key) {
            kept.set(member.key, member.value);
        }
    }
    return kept;
}

void drop_into(json::Value& value, const HookNames& names, std::pair<std::uint64_t, std::uint64_t>& counts) {
    if (value.kind() == json::Kind::array) {
        for (json::Value& element : value.as_array()) {
            drop_into(element, names, counts);
        }
        return;
    }
    if (value.kind() != json::Kind::object) {
        return;
    }
    json::Object& object = value.as_object();
    if (json::Value* list = object.find("extensions"); list != nullptr && list->kind() == json::Kind::array) {
        json::Array& items = list->as_array();
        const auto removed = std::erase_if(
            items, [&](const json::Value& item) { return names_text(&item, names.extensions); });
        counts.first += removed;
        if (items.empty()) {
            object = without(object, "extensions");
        }
    }
    if (names_text(object.find("extension"), names.extensions)) {
        object = without(object, "extension");
        ++counts.first;
    }
    if (names_text(object.find("mutator"), names.mutators)) {
        object = without(object, "mutator");
        ++counts.second;
    }
    for (const json::Member& member : json::Object(object)) {
        drop_into(*object.find(member.key), names, counts);
    }
}

void scan_with(std::string_view pattern, std::string_view script, std::set<std::string>& into) {
    const auto compiled = regex::Regex::compile(pattern);
    const auto matches = compiled ? compiled->find_all(script) : Result<std::vector<regex::Match>>();
    if (!matches) {
        return;
    }
    for (const regex::Match& match : *matches) {
        if (const auto name = match.group(1); name && !trimmed(*name).empty()) {
            into.insert(trimmed(*name));
        }
    }
}

std::optional<std::string> optional_argument(const BodyInput& input, std::string_view key) {
    const json::Value* value = input.arguments.find(key);
    return value == nullptr || value->is_null() ? std::nullopt
                                                : std::optional<std::string>(value->as_string());
}

Result<std::string> import_extension_package(const dispatch::CommandContext& context, const fs::path& path,
                                             const std::optional<std::string>& fqbn,
                                             const std::optional<std::string>& board_package_id) {
    if (!fqbn) {
        return fail("Standard extension import requires a selected package:architecture:board FQBN scope.");
    }
    fs::path manifest;
    if (disk::is_folder(path)) {
        if (!is_standard_block_package_folder(path)) {
            return fail(
                "Legacy extension layouts are no longer imported directly. Provide a standard package "
                "containing "
                "library.json and zarn-blocks.json.");
        }
        manifest = path / "library.json";
    } else if (path.filename() == "library.json") {
        if (!disk::is_file(path.parent_path() / "zarn-blocks.json")) {
            return fail("Standard extension import requires zarn-blocks.json next to library.json.");
        }
        manifest = path;
    } else if (has_zip_extension(path)) {
        manifest = path;
    } else {
        return fail(
            "Extension import accepts only a standard library.json + zarn-blocks.json directory or a ZIP "
            "package.");
    }
    const fs::path data = ZARN_TRY(context.paths.data_root());
    const auto desktop = context.paths.desktop_data_root();
    const quality::BoardPackageRoots roots{desktop ? *desktop : fs::path(), data};
    return libraries::import_library_package(roots, fs::path(text::to_valid_utf8(manifest.string())), *fqbn,
                                             board_package_id);
}

CommandOutcome text_answer(Result<std::string> result) {
    if (!result) {
        return std::unexpected(json::Value(std::move(result.error().message)));
    }
    return json::Value(std::move(*result));
}

CommandOutcome import_extension(const BodyInput& input) {
    return text_answer(import_extension_package(input.context, input.arguments.text("path"),
                                                optional_argument(input, "fqbn"),
                                                optional_argument(input, "boardPackageId")));
}

Result<records::ExtensionImportBatchResult> import_batch(const BodyInput& input) {
    const std::string& requested = input.arguments.text("path");
    const fs::path folder(requested);
    const disk::Kind kind = disk::kind(folder);
    if (kind == disk::Kind::missing) {
        return fail("Provided folder does not exist: " + requested);
    }
    if (kind != disk::Kind::folder) {
        return fail("Path is not a folder: " + requested);
    }
    std::vector<fs::path> candidates;
    if (is_standard_block_package_folder(folder)) {
        candidates.push_back(folder);
    }
    const auto entries = platform::fs::folder_entries(folder);
    if (!entries) {
        return fail("Failed to read folder {}: {}", requested, entries.error().text());
    }
    for (const platform::fs::FolderEntry& entry : *entries) {
        if (is_standard_block_package_folder(entry.path) ||
            (disk::is_file(entry.path) && has_zip_extension(entry.path))) {
            candidates.push_back(entry.path);
        }
    }
    std::ranges::stable_sort(candidates, [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
    if (candidates.empty()) {
        return fail("No standard block packages found under " + requested +
                    ". Expected subfolders with library.json + zarn-blocks.json, or .zip files.");
    }
    records::ExtensionImportBatchResult result;
    result.requested_path = requested;
    result.total = candidates.size();
    for (const fs::path& candidate : candidates) {
        const std::string source = text::to_valid_utf8(candidate.string());
        auto imported = import_extension_package(input.context, source, optional_argument(input, "fqbn"),
                                                 optional_argument(input, "boardPackageId"));
        if (imported) {
            ++result.success;
            result.items.push_back({source, "ok", std::move(*imported), std::nullopt});
        } else {
            ++result.failed;
            result.items.push_back({source, "failed", std::nullopt, std::move(imported.error().message)});
        }
    }
    return result;
}

CommandOutcome import_extensions_batch(const BodyInput& input) {
    auto result = import_batch(input);
    if (!result) {
        return std::unexpected(json::Value(std::move(result.error().message)));
    }
    return json::to_value(*result);
}

CommandOutcome get_available_extensions_command(const BodyInput& input) {
    const auto data = input.context.paths.data_root();
    return json::Value(data ? json::Array(get_available_extensions(*data)) : json::Array());
}

CommandOutcome uninstall_extension_command(const BodyInput& input) {
    const auto data = input.context.paths.data_root();
    if (!data) {
        return std::unexpected(json::Value(data.error().message));
    }
    if (auto removed = uninstall_extension(*data, input.arguments.text("extId")); !removed) {
        return std::unexpected(json::Value(std::move(removed.error().message)));
    }
    return json::Value();
}

}  // namespace

std::string sanitize_extension_id(std::string_view name) {
    std::string id;
    for (char c : name) {
        if (c == '@') {
            continue;
        }
        id += c == '/' || c == '\\' || c == ' ' ? '-' : c;
    }
    return text::trim_white_space(id).empty() ? "UnknownExtension" : id;
}

Result<std::string> read_text_file_utf8(const fs::path& path) {
    auto bytes = platform::fs::read_file_following_links_bounded(path, SIZE_MAX);
    if (!bytes) {
        return fail("Failed to read {}: {}", path.string(), bytes.error().message);
    }
    std::string text = text::to_valid_utf8(*bytes);
    std::string_view rest = text;
    while (rest.starts_with(k_bom)) {
        rest.remove_prefix(k_bom.size());
    }
    return std::string(rest);
}

bool is_standard_block_package_folder(const fs::path& path) {
    return disk::is_folder(path) && disk::is_file(path / "library.json") &&
           disk::is_file(path / "zarn-blocks.json");
}

bool has_zip_extension(const fs::path& path) {
    return lower_extension(path) == "zip";
}

bool is_legacy_extension_runtime(const fs::path& folder) {
    if (!disk::is_folder(folder)) {
        return false;
    }
    if (disk::exists(folder / "block.json") && disk::exists(folder / "toolbox.json")) {
        return true;
    }
    return find_block_definitions_script(folder) && find_toolbox_xml(folder);
}

std::vector<json::Value> get_available_extensions(const fs::path& data_root) {
    const fs::path folder = data_root / k_extensions_folder;
    std::error_code error;
    if (!disk::exists(folder)) {
        fs::create_directories(folder, error);
        if (error) {
            log::write(log::Level::warn, k_extensions_log_target,
                       "Failed to create extensions directory: " + error.message());
            return {};
        }
    }
    for (const platform::fs::FolderEntry& entry : platform::fs::folder_entries(folder).value_or(std::vector<platform::fs::FolderEntry>{})) {
        if (is_legacy_extension_runtime(entry.path)) {
            log::write(
                log::Level::warn, k_extensions_log_target,
                "Skipped legacy extension runtime (no isolated JavaScript worker): " + entry.path.string());
        }
    }
    return {};
}

Result<void> uninstall_extension(const fs::path& data_root, std::string_view ext_id) {
    std::vector<std::string> candidates;
    const std::string sanitized = sanitize_extension_id(ext_id);
    for (const std::string& candidate : {sanitized, std::string(ext_id)}) {
        if (is_plain_component(candidate) && std::ranges::find(candidates, candidate) == candidates.end()) {
            candidates.push_back(candidate);
        }
    }
    for (const std::string& candidate : candidates) {
        const fs::path path = data_root / k_extensions_folder / candidate;
        if (ZARN_TRY(remove_dir_if_present(path))) {
            log_info("Removed extension directory: " + path.string());
        }
    }
    const fs::path libraries = data_root / "libraries";
    for (const std::string& candidate : candidates) {
        if (ZARN_TRY(remove_dir_if_present(libraries / candidate))) {
            log_info("Removed legacy library directory: " + (libraries / candidate).string());
        }
    }
    if (!disk::exists(libraries)) {
        return {};
    }
    const auto entries = platform::fs::folder_entries(libraries);
    if (!entries) {
        return fail("Failed to read libraries root {}: {}", libraries.string(), entries.error().text());
    }
    std::vector<fs::path> boards;
    for (const platform::fs::FolderEntry& entry : *entries) {
        if (disk::is_folder(entry.path)) {
            boards.push_back(entry.path);
        }
    }
    for (const fs::path& board : boards) {
        for (const std::string& candidate : candidates) {
            if (ZARN_TRY(remove_dir_if_present(board / candidate))) {
                log_info("Removed board library directory: " + (board / candidate).string());
            }
        }
    }
    return {};
}

HookNames collect_block_hook_references(const json::Value& document) {
    HookNames names;
    collect_into(document, names);
    return names;
}

HookNames scan_extension_registrations(std::string_view script) {
    HookNames names;
    scan_with(R"((?i)Extensions\.register\s*\(\s*['"]([^'"]+)['"])", script, names.extensions);
    scan_with(R"((?i)registerExtension\s*\(\s*['"]([^'"]+)['"])", script, names.extensions);
    scan_with(R"((?i)Extensions\.registerMutator\s*\(\s*['"]([^'"]+)['"])", script, names.mutators);
    scan_with(R"((?i)registerMutator\s*\(\s*['"]([^'"]+)['"])", script, names.mutators);
    return names;
}

std::pair<std::uint64_t, std::uint64_t> drop_block_hooks(json::Value& document, const HookNames& names) {
    std::pair<std::uint64_t, std::uint64_t> counts{0, 0};
    drop_into(document, names, counts);
    return counts;
}

Result<void> write_block_document(const fs::path& path, const json::Value& document) {
    if (auto written = platform::fs::write_file_atomically(
            path, json::write(document, json::Layout::pretty_sorted) + "\n");
        !written) {
        return fail(written.error().message);
    }
    return {};
}

records::HookCleanupReport repair_extension_offline(const fs::path& folder) {
    records::HookCleanupReport report;
    const fs::path block = folder / "block.json";
    if (!disk::exists(block)) {
        report.notes.push_back("block.json not found, skip hook cleanup");
        return report;
    }
    const auto text = read_text_file_utf8(block);
    if (!text) {
        report.notes.push_back("Failed to read block.json: " + text.error().message);
        return report;
    }
    auto document = json::parse(*text);
    if (!document) {
        report.notes.push_back("Failed to parse block.json for hook cleanup: " + document.error().message);
        return report;
    }
    const HookNames used = collect_block_hook_references(*document);
    if (used.extensions.empty() && used.mutators.empty()) {
        return report;
    }
    HookNames registered;
    const fs::path generator = folder / "generator.js";
    if (!disk::exists(generator)) {
        report.notes.push_back("generator.js not found, unresolved hooks may be removed");
    } else if (const auto script = read_text_file_utf8(generator); !script) {
        report.notes.push_back("Failed to read generator.js for hook cleanup: " + script.error().message);
    } else {
        registered = scan_extension_registrations(*script);
    }
    HookNames unresolved;
    std::ranges::set_difference(used.extensions, registered.extensions,
                                std::inserter(unresolved.extensions, unresolved.extensions.end()));
    std::ranges::set_difference(used.mutators, registered.mutators,
                                std::inserter(unresolved.mutators, unresolved.mutators.end()));
    if (unresolved.extensions.empty() && unresolved.mutators.empty()) {
        return report;
    }
    report.unresolved_extensions.assign(unresolved.extensions.begin(), unresolved.extensions.end());
    report.unresolved_mutators.assign(unresolved.mutators.begin(), unresolved.mutators.end());
    const auto [extensions, mutators] = drop_block_hooks(*document, unresolved);
    report.removed_extensions = extensions;
    report.removed_mutators = mutators;
    if (extensions + mutators > 0) {
        if (auto written = write_block_document(block, *document); !written) {
            report.notes.push_back("Failed to write block.json after hook cleanup: " +
                                   written.error().message);
        }
    }
    return report;
}

const dispatch::CommandBodies& extension_command_bodies() {
    static const dispatch::CommandBodies bodies{
        {"get_available_extensions", get_available_extensions_command},
        {"import_extension", import_extension},
        {"import_extensions_batch", import_extensions_batch},
        {"uninstall_extension", uninstall_extension_command},
        {"repair_extension_import", dispatch::blocking_body(repair_extension_import)},
    };
    return bodies;
}

}  // namespace zarn::app::block_packages
