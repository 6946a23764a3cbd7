/*
 * Decides which folders hold the user's projects and keeps that choice in the configuration file.
 * Reading is lenient: `resolve_project_roots` takes the configured list, passes over unusable
 * folders and falls back to the default root. Writing is strict: `set_project_roots` stores a list
 * only after `validate_project_roots` has accepted every non-blank entry. Both judge a folder with
 * `check_root_folder` before creating it, and both compare roots by the key from
 * `normalize_root_path`, which needs the folder to exist to see through links.
 */
#include "app/projects/roots/project_roots.hpp"

#include <algorithm>
#include <cstdlib>

#include "app/projects/document/project_document.hpp"
#include "base/json/writer.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "platform/dirs/system_folders.hpp"
#include "platform/dirs/user_dirs.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

constexpr std::string_view k_config_file_name = "config.json";

// The page browses, reads and deletes inside its project roots, so a root must be a folder of the
// user's own: never the system's, nor the home (or a folder holding it) as a whole. A missing
// folder is judged by where it would be created, before anything is created.
Result<void> check_root_folder(const fs::path& path, std::string_view given) {
    switch (platform::dirs::folder_standing(path)) {
        case platform::dirs::FolderStanding::system_folder:
            return fail(
                "工程目录不能是系统文件夹或主目录 / A project folder cannot be a system folder or the "
                "home folder: '{}'",
                given);
        case platform::dirs::FolderStanding::other_users:
            return fail("工程目录不属于当前用户 / A project folder must belong to the current user: '{}'", given);
        case platform::dirs::FolderStanding::open_to_others:
            return fail(
                "工程目录不能是其他用户可写入的文件夹，也不能建在其中 / A project folder cannot be a folder other users can "
                "write to, nor be made in one: '{}'",
                given);
        case platform::dirs::FolderStanding::users_own:
            break;
    }
    return {};
}

// The error is dropped, so a caller that needs the folder must test for it afterwards, as
// `resolve_project_roots` does.
void create_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::create_directories(path, ignored);
}

// A failed data root, an absent file, unreadable text and malformed JSON all end as nullopt, which
// `configured_roots` answers with the default root.
std::optional<AppConfig> read_config(const Result<fs::path>& desktop_data_root) {
    const auto file = load_project_config(desktop_data_root);
    if (!file || !disk::exists(*file, disk::Links::own)) {
        return std::nullopt;
    }
    const auto text = read_project_text(*file);
    if (!text) {
        return std::nullopt;
    }
    auto config = deserialize_app_config(*text);
    return config ? std::optional<AppConfig>(std::move(*config)) : std::nullopt;
}

std::vector<std::string> configured_roots(const Result<fs::path>& desktop_data_root) {
    const std::optional<AppConfig> config = read_config(desktop_data_root);
    std::vector<std::string> roots;
    // The list wins over the single root: with project_roots ["/a"] and project_root "/b" only
    // "/a" is used. "/b" counts when the list is empty.
    if (config && !config->project_roots.empty()) {
        roots = config->project_roots;
    } else if (config && config->project_root) {
        roots = {*config->project_root};
    }
    // The system would take a root with a NUL in it for the shorter, wider folder before the NUL.
    std::erase_if(roots, [](const std::string& root) { return root.find('\0') != std::string::npos; });
    // Tested after the erase, so a list whose entries were all dropped also gets the default.
    if (roots.empty()) {
        return {path_text::path_to_text(default_projects_root())};
    }
    return roots;
}

}  // namespace

// Unknown members are skipped, so extra settings do not make the file unreadable. The record is
// built once and lives until the program ends, which keeps the returned reference valid.
const json::Record<AppConfig>& json_record(json::Tag<AppConfig>) {
    static const json::Record<AppConfig> record{
        "AppConfig",
        {json::member<&AppConfig::project_roots>("project_roots", {.presence = json::Presence::defaulted}),
         json::member<&AppConfig::project_root>("project_root", {.presence = json::Presence::optional})},
        {.unknown = json::UnknownMembers::skip}};
    return record;
}

Result<AppConfig> deserialize_app_config(std::string_view text) {
    return json::read_document<AppConfig>(text);
}

std::string serialize_app_config(const AppConfig& config) {
    return json::serialize(config, json::Layout::pretty);
}

Result<fs::path> load_project_config(const Result<fs::path>& desktop_data_root) {
    const fs::path root = ZARN_TRY(desktop_data_root);
    if (!disk::exists(root, disk::Links::own)) {
        // Failure to create the folder is not reported here; it shows when something writes the
        // file.
        create_quietly(root);
    }
    return root / k_config_file_name;
}

fs::path default_projects_root() {
    // The variable is taken as given, without adding "Ostrel/Projects"; without a documents folder
    // the default is relative to the working directory.
    if (const char* configured = std::getenv("ZARN_V91_PROJECTS_ROOT")) {
        return fs::path(configured);
    }
    const auto documents = platform::dirs::documents_dir();
    return (documents ? *documents : fs::path(".")) / "Ostrel/Projects";
}

fs::path examples_root() {
    fs::path root;
    if (const char* configured = std::getenv("ZARN_V91_EXAMPLES_ROOT")) {
        root = configured;
    } else {
        const fs::path projects = default_projects_root();
        const fs::path parent = projects.parent_path();
        // "/d/Ostrel/Projects" gives "/d/Ostrel/Examples". A one-part relative root such as "p"
        // has no parent, so its examples go to "p/Examples".
        root = (parent.empty() ? projects : parent) / "Examples";
    }
    if (!disk::exists(root, disk::Links::own)) {
        create_quietly(root);
    }
    return root;
}

std::string normalize_root_path(const fs::path& path) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    // When the path does not resolve, the key comes from the text as given, so two links to one
    // folder are recognised as equal only while it exists.
    std::string key = text::to_valid_utf8((error ? path : canonical).string());
    std::ranges::replace(key, '\\', '/');
    // Stops at one character so that "/" keeps its slash; "/a/b//" becomes "/a/b".
    while (key.size() > 1 && key.back() == '/') {
        key.pop_back();
    }
    // Case stays on Linux's case-sensitive file systems: `Foo` and `foo` are two folders.
    return key;
}

std::vector<fs::path> resolve_project_roots(const Result<fs::path>& desktop_data_root) {
    std::vector<fs::path> roots;
    std::vector<std::string> keys;
    for (const std::string& text : configured_roots(desktop_data_root)) {
        const fs::path path(text);
        // The order matters: judge, then create, then test for a folder, then make the key.
        // Creating first would leave folders behind in refused places, and a key made before
        // creation could miss a repeat.
        if (!check_root_folder(path, text)) {
            continue;
        }
        if (!disk::exists(path, disk::Links::own)) {
            create_quietly(path);
        }
        if (!disk::is_folder(path)) {
            continue;
        }
        std::string key = normalize_root_path(path);
        if (std::ranges::find(keys, key) == keys.end()) {
            keys.push_back(std::move(key));
            // The path is kept as configured and the key serves only for comparison: "/p/"
            // followed by "/p" yields just "/p/".
            roots.push_back(path);
        }
    }
    if (roots.empty()) {
        const fs::path fallback = default_projects_root();
        // The default gets the same check, since an environment variable can point it anywhere; if
        // refused, the caller receives an empty list.
        if (!check_root_folder(fallback, fallback.string())) {
            return roots;
        }
        create_quietly(fallback);
        if (disk::is_folder(fallback)) {
            roots.push_back(fallback);
        }
    }
    return roots;
}

// The first refused entry fails the whole call, unlike in `resolve_project_roots`, so the user
// learns which folder was wrong. Folders made for earlier entries stay on disk.
Result<std::vector<std::string>> validate_project_roots(std::span<const std::string> paths) {
    std::vector<std::string> kept;
    std::vector<std::string> keys;
    for (const std::string& given : paths) {
        const std::string trimmed(text::trim_white_space(given));
        if (trimmed.empty()) {
            continue;
        }
        const fs::path path(trimmed);
        ZARN_TRY(check_root_folder(path, trimmed));
        if (!disk::exists(path, disk::Links::own)) {
            std::error_code error;
            fs::create_directories(path, error);
            if (error) {
                return fail("无法创建工程目录 '{}': {}", given, error.message());
            }
        }
        if (!disk::is_folder(path)) {
            return fail("工程目录不是文件夹: '{}'", given);
        }
        std::string key = normalize_root_path(path);
        if (std::ranges::find(keys, key) == keys.end()) {
            keys.push_back(std::move(key));
            kept.push_back(trimmed);
        }
    }
    // Reached with an empty list or one of blanks only; storing that would silently bring back the
    // default root.
    if (kept.empty()) {
        return fail("至少需要一个有效的工程目录");
    }
    return kept;
}

Result<void> set_project_roots(const Result<fs::path>& desktop_data_root,
                               std::span<const std::string> paths) {
    // The file's path is settled first, so a failed data root returns before any project folder is
    // created.
    const fs::path file = ZARN_TRY(load_project_config(desktop_data_root));
    std::vector<std::string> roots = ZARN_TRY(validate_project_roots(paths));
    // Replaced atomically rather than truncated in place: a crash must not lose the user's roots.
    return platform::fs::write_file_atomically(file, serialize_app_config({std::move(roots), std::nullopt}));
}

}  // namespace zarn::app::projects
