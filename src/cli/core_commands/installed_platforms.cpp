/*
 * Lists the platforms installed in the package tree, renders that list as a table or as JSON, and
 * uninstalls a platform together with the tools nothing else needs. The folder tree itself is the
 * record of what is installed: names and versions come from the folders, descriptive fields and
 * tool dependencies from each release's "installed.json". installed_platforms collects everything
 * into plain records, and core_list_text and core_list_document only format those, without
 * touching the disk. Metadata that is missing or unreadable leaves fields empty instead of failing
 * the listing.
 */
#include "cli/core_commands/installed_platforms.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/table.hpp"
#include "cli/board_commands/board_catalog.hpp"
#include "cli/core_commands/core_install.hpp"
#include "cli/core_commands/platform_spec.hpp"
#include "cli/core_commands/staging_folders.hpp"
#include "engine/sysroot/version_text.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_max_installed_json_bytes = 64 * 1024 * 1024;

std::vector<std::string> child_identifiers(const fs::path& folder) {
    std::vector<std::string> names;
    // A folder that cannot be listed counts as empty, so callers can walk vendors or architectures
    // that have no such subfolder without checking first.
    for (const platform::fs::FolderEntry& entry :
         platform::fs::folder_entries(folder).value_or(std::vector<platform::fs::FolderEntry>{})) {
        const std::string name = entry.path.filename().string();
        if (is_package_identifier(name) && entry.kind == platform::fs::disk::Kind::folder) {
            names.push_back(name);
        }
    }
    // Plain text order makes the output stable but does not order versions: "10.0.0" comes before
    // "9.0.0". installed_platforms therefore takes its versions from installed_versions.
    std::sort(names.begin(), names.end());
    return names;
}

const std::string& text_of(const json::Value* value, std::string_view key) {
    // Static because the function returns a reference, which must stay valid when there is no text
    // to refer to. Otherwise the result points into the JSON value and lives only as long as that
    // does.
    static const std::string k_empty;
    const std::string* text = value != nullptr ? json::find_string(*value, key) : nullptr;
    return text != nullptr ? *text : k_empty;
}

const json::Value* first_of(const json::Value* value, std::string_view key) {
    const json::Value* member =
        value != nullptr ? json::find_member(*value, key, json::Kind::array) : nullptr;
    // Null in gives null out, as do a missing member, one that is not an array and an empty array,
    // so calls can be nested without checks between them. The pointer borrows from the document
    // passed in.
    return member != nullptr && !member->as_array().empty() ? &member->as_array().front() : nullptr;
}

// The "installed.json" of a platform folder; null when it is missing or unreadable.
json::Value installed_document(const fs::path& folder) {
    auto text =
        platform::fs::read_regular_file_bounded(folder / "installed.json", k_max_installed_json_bytes);
    if (!text) {
        return nullptr;
    }
    auto document = json::parse(*text);
    return document ? std::move(*document) : json::Value(nullptr);
}

std::vector<ToolReference> tool_dependencies(const fs::path& folder) {
    // Held in a local for the whole function, since the pointers taken below refer into it.
    const json::Value document = installed_document(folder);
    std::vector<ToolReference> tools;
    const json::Value* platform = first_of(first_of(&document, "packages"), "platforms");
    if (platform == nullptr) {
        return tools;
    }
    const json::Value* dependencies = platform->as_object().find("toolsDependencies");
    if (dependencies == nullptr || dependencies->kind() != json::Kind::array) {
        return tools;
    }
    for (const json::Value& tool : dependencies->as_array()) {
        // Missing fields become empty text here, and nothing is filtered; uninstall_platform
        // checks the names before it removes a folder built from them.
        tools.push_back(
            ToolReference{text_of(&tool, "packager"), text_of(&tool, "name"), text_of(&tool, "version")});
    }
    return tools;
}

// Every platform folder below `data` (all versions).
std::vector<fs::path> platform_folders(const fs::path& data) {
    std::vector<fs::path> folders;
    // Walks packages/vendor/hardware/architecture/version, one level per loop.
    for (const std::string& vendor : child_identifiers(data / "packages")) {
        const fs::path hardware = data / "packages" / vendor / "hardware";
        for (const std::string& architecture : child_identifiers(hardware)) {
            for (const std::string& version : child_identifiers(hardware / architecture)) {
                folders.push_back(hardware / architecture / version);
            }
        }
    }
    return folders;
}

}  // namespace

std::vector<InstalledPlatform> installed_platforms(const fs::path& data,
                                                   const std::vector<PackageIndex>& indexes) {
    std::vector<InstalledPlatform> platforms;
    for (const std::string& vendor : child_identifiers(data / "packages")) {
        for (const std::string& architecture : child_identifiers(data / "packages" / vendor / "hardware")) {
            const auto versions = installed_versions(data, vendor, architecture);
            // An architecture folder can remain without any version in it; it is not an installed
            // platform, and back() below needs at least one element.
            if (versions.empty()) {
                continue;
            }
            InstalledPlatform platform;
            platform.vendor = vendor;
            platform.architecture = architecture;
            // The versions come oldest first, so the last is the newest; older ones installed
            // beside it are not listed.
            platform.version = versions.back();
            const fs::path folder = platform_folder(data, vendor, architecture, platform.version);
            const json::Value document = installed_document(folder);
            const json::Value* package = first_of(&document, "packages");
            const json::Value* release = first_of(package, "platforms");
            platform.name = text_of(release, "name");
            platform.maintainer = text_of(package, "maintainer");
            platform.website = text_of(package, "websiteURL");
            platform.email = text_of(package, "email");
            if (const std::string& category = text_of(release, "category"); !category.empty()) {
                platform.types.push_back(category);
            }
            const json::Value* help = release != nullptr ? release->as_object().find("help") : nullptr;
            platform.help_online = text_of(help, "online");
            // When the boards cannot be read, the platform is still listed, just with no boards.
            if (auto boards =
                    read_platform_boards(PlatformFolder{vendor, architecture, platform.version, folder})) {
                for (const BoardDefinition& board : *boards) {
                    platform.boards.push_back(
                        InstalledBoard{board.name, fmt::format("{}:{}:{}", vendor, architecture, board.id)});
                }
            }
            // Starts from the installed version so that the result never falls below it: with
            // 1.8.5 installed, offers of 1.8.3 and 1.8.6 give 1.8.6, while an offer of 1.8.3 alone
            // leaves 1.8.5.
            platform.latest_version = platform.version;
            for (const std::string& offered : platform_versions(indexes, vendor, architecture)) {
                // Set by any offered version, even an older one: it tells whether the indexes know
                // the platform, not whether an update exists.
                platform.indexed = true;
                if (engine::sysroot::compare_version_texts(offered, platform.latest_version) > 0) {
                    platform.latest_version = offered;
                }
            }
            platforms.push_back(std::move(platform));
        }
    }
    return platforms;
}

std::string core_list_text(const std::vector<InstalledPlatform>& platforms) {
    if (platforms.empty()) {
        return "No platforms installed.\n";
    }
    std::vector<std::vector<std::string>> rows{{"ID", "Installed", "Latest", "Name"}};
    for (const InstalledPlatform& platform : platforms) {
        rows.push_back({fmt::format("{}:{}", platform.vendor, platform.architecture), platform.version,
                        platform.latest_version, platform.name});
    }
    return text::render_table(rows);
}

json::Value core_list_document(const std::vector<InstalledPlatform>& platforms) {
    json::Array entries;
    for (const InstalledPlatform& platform : platforms) {
        json::Array boards;
        for (const InstalledBoard& board : platform.boards) {
            json::Object entry;
            entry.set("name", board.name);
            entry.set("fqbn", board.fqbn);
            boards.emplace_back(std::move(entry));
        }
        json::Array types(platform.types.begin(), platform.types.end());
        json::Object release;
        release.set("name", platform.name);
        release.set("version", platform.version);
        release.set("types", std::move(types));
        // Constant because each record passed in stands for an installed platform.
        release.set("installed", true);
        release.set("boards", std::move(boards));
        json::Object help;
        help.set("online", platform.help_online);
        release.set("help", std::move(help));
        release.set("compatible", true);
        json::Object releases;
        // Releases are keyed by version text, and this object holds just the installed one; a
        // newer offer shows only in "latest_version".
        releases.set(platform.version, std::move(release));

        json::Object entry;
        entry.set("id", fmt::format("{}:{}", platform.vendor, platform.architecture));
        entry.set("maintainer", platform.maintainer);
        entry.set("website", platform.website);
        entry.set("email", platform.email);
        entry.set("indexed", platform.indexed);
        entry.set("installed_version", platform.version);
        entry.set("latest_version", platform.latest_version);
        entry.set("releases", std::move(releases));
        entries.emplace_back(std::move(entry));
    }
    json::Object document;
    document.set("platforms", std::move(entries));
    return document;
}

Result<void> uninstall_platform(const fs::path& data, std::string_view vendor, std::string_view architecture,
                                const LineSink& out) {
    const auto versions = installed_versions(data, vendor, architecture);
    if (versions.empty()) {
        return fail("Platform '{}:{}' is not installed", vendor, architecture);
    }
    const fs::path tmp = data / "tmp";
    sweep_abandoned_staging(tmp);
    std::vector<ToolReference> released;
    for (const std::string& version : versions) {
        const fs::path folder = platform_folder(data, vendor, architecture, version);
        // Must be read before the folder is removed, because "installed.json" goes with it.
        const auto tools = tool_dependencies(folder);
        released.insert(released.end(), tools.begin(), tools.end());
        const std::string id = release_id(vendor, architecture, version);
        out(fmt::format("Uninstalling {}...", id));
        // A failure ends the call here, before any tool is touched. Versions removed so far stay
        // removed.
        ZARN_TRY(remove_package_folder(folder, tmp));
        out(fmt::format("Platform {} uninstalled", id));
    }
    std::vector<ToolReference> still_needed;
    // Scanned only after the removals, so the platform's own versions no longer count as users of
    // their tools. A tool that another platform lists stays.
    for (const fs::path& folder : platform_folders(data)) {
        const auto tools = tool_dependencies(folder);
        still_needed.insert(still_needed.end(), tools.begin(), tools.end());
    }
    for (const ToolReference& tool : released) {
        const fs::path folder = tool_folder(data, tool);
        // These names come from a JSON file and form the path to be deleted, so each must pass the
        // identifier check first. The match with still_needed covers the whole reference, so
        // needing one version of a tool does not keep another.
        if (!is_package_identifier(tool.packager) || !is_package_identifier(tool.name) ||
            !is_package_identifier(tool.version) ||
            std::find(still_needed.begin(), still_needed.end(), tool) != still_needed.end() ||
            !platform::fs::disk::is_folder(folder, platform::fs::disk::Links::own)) {
            continue;
        }
        const std::string id = release_id(tool.packager, tool.name, tool.version);
        out(fmt::format("Uninstalling {}, tool is no more required...", id));
        ZARN_TRY(remove_package_folder(folder, tmp));
        out(fmt::format("Tool {} uninstalled", id));
    }
    return {};
}

}  // namespace zarn::cli
