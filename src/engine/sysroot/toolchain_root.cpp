/*
 * Sets up a toolchain root on disk and returns the `Sysroot` record whose paths and stores all
 * derive from it. The steps run in a fixed order: folders, the move of an older core cache, the
 * main CLI configuration, the fast one, then the tool manifest. The first failing step ends the
 * run and leaves the work of the earlier ones in place. The main configuration may hold the user's
 * own settings, so an existing one is edited as text, while the fast one is written anew at each
 * start. Both draw their index addresses from the same two environment settings, read again at
 * each use.
 */
#include "engine/sysroot/toolchain_root.hpp"

#include "engine/sysroot/board_caches.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "base/json/writer.hpp"
#include "base/log/app_logger.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "platform/dirs/user_dirs.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::sysroot {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_log_target = "zarn_core::sysroot";
// The bound covers the main configuration and the manifest, with different results: a
// configuration that fails to read is moved aside and replaced, while a manifest that fails to
// read stops the initialisation.
constexpr std::size_t k_max_config_bytes = 16 * 1024 * 1024;

// The configurations may name private index addresses: only their owner reads them.
constexpr mode_t k_config_file_mode = 0600;

// The mode is passed at creation, so no later step has to narrow access to the finished file. An
// error from `create` or `write` returns before `commit` is reached.
Result<void> write_config_file(const fs::path& path, std::string_view text) {
    platform::fs::AtomicFile file = ZARN_TRY(platform::fs::AtomicFile::create(path, k_config_file_mode));
    ZARN_TRY(file.write(text));
    return file.commit();
}

void log_info(const std::string& message) {
    log::write(log::Level::info, k_log_target, message);
}
void log_warn(const std::string& message) {
    log::write(log::Level::warn, k_log_target, message);
}

// A folder that is already there counts as success, so a repeated start passes. Missing parents
// are made too, which `empty_sketchbook/libraries` relies on.
Result<void> create_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return fail("Failed to create {}: {}", folder.string(), error.message());
    }
    return {};
}

bool is_allowed_index_url(std::string_view url) {
    return url.starts_with("https://") || url.starts_with("http://127.0.0.1:") ||
           url.starts_with("http://127.0.0.1/") || url.starts_with("http://[::1]:") ||
           url.starts_with("http://[::1]/");
}

// The address a setting names: its default when unset, none when empty or not allowed.
std::optional<std::string> index_url_setting(std::string_view setting, std::string_view fallback) {
    // `getenv` needs a terminated string, which a `string_view` does not promise, hence the copy.
    const char* value = std::getenv(std::string(setting).c_str());
    if (value == nullptr) {
        return std::string(fallback);
    }
    // A value of nothing but white space becomes empty here and so counts as "list none", not as a
    // refused address.
    const std::string_view url = text::trim_white_space(value);
    if (url.empty()) {
        return std::nullopt;
    }
    if (!is_allowed_index_url(url)) {
        // The message names the setting and leaves its value out of the log.
        log_warn(fmt::format("{} is neither an https address nor an http address of 127.0.0.1 or [::1]; "
                             "no index is listed for it",
                             setting));
        return std::nullopt;
    }
    return std::string(url);
}

std::optional<std::string> esp32_mirror_url() {
    return index_url_setting(k_esp32_mirror_url_setting, ESP32_MIRROR_INDEX_URL);
}

std::string config_text(const fs::path& root, const fs::path& user_folder, std::string_view build_cache) {
    std::string urls;
    for (const std::optional<std::string>& url :
         {index_url_setting(k_esp32_index_url_setting, ESP32_PACKAGE_INDEX_URL), esp32_mirror_url()}) {
        if (url) {
            urls += fmt::format("    - {}\n", *url);
        }
    }
    // The " []" keeps the key an empty list when no address is left; a bare key would read as
    // null. `urls` and `build_cache` arrive already indented and ended by line feeds, so the
    // template adds neither.
    return fmt::format(
        "board_manager:\n"
        "  additional_urls:{}\n"
        "{}"
        "directories:\n"
        "  data: {}\n"
        "  downloads: {}\n"
        "  user: {}\n"
        "build_cache:\n"
        "{}",
        urls.empty() ? " []" : "", urls, yaml_path_text(root), yaml_path_text(root / "cache"),
        yaml_path_text(user_folder), build_cache);
}

std::string_view trimmed(std::string_view line) {
    return text::trim_white_space(line);
}

bool starts_indented(std::string_view line) {
    return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

bool lists_url(std::string_view config, std::string_view url) {
    for (const std::string_view line : text::split_lines(config)) {
        const std::string_view text = trimmed(line);
        if (text == url) {
            return true;
        }
        // The dash and anything from '#' on are cut before the comparison, so "- u  # mirror" is
        // compared as "u". Without a '#', `find` gives `npos` and the rest of the line is kept.
        if (text.starts_with('-') && trimmed(text.substr(1).substr(0, text.substr(1).find('#'))) == url) {
            return true;
        }
    }
    return false;
}

// Items of an inline value such as "[a, b]" or "a"; none when the value is no list of texts.
std::optional<std::vector<std::string>> inline_items(std::string_view value) {
    try {
        const YAML::Node node = YAML::Load(std::string(value));
        std::vector<std::string> items;
        // A null value, such as a key followed by just a comment, gives an empty list and not
        // `nullopt`: the caller may then add to it, whereas `nullopt` means the value must be left
        // alone.
        if (node.IsNull()) {
            return items;
        }
        if (node.IsScalar()) {
            items.push_back(node.as<std::string>());
            return items;
        }
        if (!node.IsSequence()) {
            return std::nullopt;
        }
        for (const YAML::Node& item : node) {
            // A nested list or map inside the sequence cannot be rewritten as a plain item, so the
            // whole value is given up rather than losing that entry.
            if (!item.IsScalar()) {
                return std::nullopt;
            }
            items.push_back(item.as<std::string>());
        }
        return items;
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

// Three cases differ: no file gives an empty manifest, a file that cannot be read is an error for
// the caller, and text that does not parse gives an empty manifest again.
Result<Manifest> read_manifest(const fs::path& state_folder) {
    const fs::path path = state_folder / documents::k_tool_manifest_file_name;
    if (!platform::fs::disk::exists(path)) {
        return Manifest{};
    }
    const std::string text = ZARN_TRY(platform::fs::read_regular_file_bounded(path, k_max_config_bytes));
    // A manifest that does not read counts as an empty one.
    auto manifest = documents::deserialize_tools_manifest(text);
    return manifest ? std::move(*manifest) : Manifest{};
}

// A configuration that cannot be read is moved aside rather than overwritten, so nothing of the user's
// is lost; a fresh one is written in its place.
Result<std::optional<std::string>> read_main_config(const fs::path& path) {
    auto text = platform::fs::read_regular_file_bounded(path, k_max_config_bytes);
    // Text that is not valid UTF-8 is treated like a failed read, so the line editing further on
    // never sees it.
    if (text && text::is_valid_utf8(*text)) {
        return std::optional(std::move(*text));
    }
    const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
        platform::fs::disk::wall_now().time_since_epoch());
    // The millisecond stamp keeps copies from different starts apart; a fixed name would let a
    // later `rename` replace the earlier copy.
    fs::path aside = path;
    aside += fmt::format(".unreadable-{}", stamp.count());
    std::error_code error;
    fs::rename(path, aside, error);
    // Failing here stops the set-up. Going on would let the caller write its fresh text over the
    // file that was to be kept.
    if (error) {
        return fail("Failed to move the unreadable {} aside: {}", path.string(), error.message());
    }
    log_warn(fmt::format("Moved unreadable arduino-cli.yaml aside to {}", aside.string()));
    // Success without a text tells `write_main_config` that the name is free and a new
    // configuration is due.
    return std::optional<std::string>();
}

Result<void> write_main_config(const fs::path& root) {
    const fs::path path = root / "arduino-cli.yaml";
    std::optional<std::string> existing;
    // The entry itself is examined, so a link whose target is missing still counts as existing and
    // goes through `read_main_config` instead of passing for a first start.
    if (platform::fs::disk::entry(path, platform::fs::disk::Links::own).exists()) {
        existing = ZARN_TRY(read_main_config(path));
    }
    if (!existing) {
        ZARN_TRY(write_config_file(path, main_cli_config_text(root)));
        log_info("Created arduino-cli.yaml at " + path.string());
        return {};
    }
    const std::optional<std::string> mirror = esp32_mirror_url();
    // Just the mirror is added to an existing file; the other index address goes into newly
    // created ones. With the mirror set to none, the listed addresses stay as they are and nothing
    // is removed.
    std::string patched = mirror ? patch_cli_config_additional_urls(*existing, *mirror) : *existing;
    if (patched.find("build_cache:") == std::string::npos) {
        // Trailing white space goes first, so the new block starts on the line right after the
        // last text: "level: debug   " and two line feeds become "level: debug", one line feed and
        // "build_cache:".
        patched = std::string(text::trim_trailing_white_space(patched)) +
                  "\nbuild_cache:\n  compilations_before_purge: 0\n  ttl: 87600h\n";
    }
    if (patched != *existing) {
        ZARN_TRY(write_config_file(path, patched));
        // The mask takes in the set-id and sticky bits besides the nine permission bits, so any
        // extra bit also counts as a difference. If the look itself fails, `chmod` is tried anyway
        // and its `errno` supplies the message.
        log_info("Updated arduino-cli.yaml with default ESP32 mirror/build_cache settings");
    } else if (struct stat status {}; platform::fs::disk::look_following(path.c_str(), status) != 0 ||
                                      (status.st_mode & 07777) != k_config_file_mode) {
        // Only a mode that differs is set: setting it moves the file's change time, and every answer
        // proven by the configuration's version would be made again after each start.
        if (::chmod(path.c_str(), k_config_file_mode) != 0) {
            return fail("Failed to restrict access to {}: {}", path.string(), std::strerror(errno));
        }
    }
    return {};
}

Result<fs::path> default_root(std::string_view product_folder_name) {
    auto data_home = platform::dirs::data_home();
    if (!data_home) {
        return fail("Could not find data_local_dir");
    }
    return *data_home / product_folder_name / "sysroot";
}

// If either path cannot be examined the answer is no, and the caller then leaves the older cache
// where it is.
bool same_device(const fs::path& a, const fs::path& b) {
    struct stat first {};
    struct stat second {};
    return platform::fs::disk::look_following(a.c_str(), first) == 0 &&
           platform::fs::disk::look_following(b.c_str(), second) == 0 && first.st_dev == second.st_dev;
}

}  // namespace

std::string main_cli_config_text(const fs::path& root) {
    return config_text(root, root / "sketchbook", "  compilations_before_purge: 0\n  ttl: 87600h\n");
}

// The user folder must match the `empty_sketchbook` that `initialize_sysroot` creates. Unlike the
// main text, this one names a build cache path of its own.
std::string fast_cli_config_text(const fs::path& root) {
    return config_text(root, root / "empty_sketchbook",
                       fmt::format("  path: {}\n  compilations_before_purge: 10\n  ttl: 87600h\n",
                                   yaml_path_text(fast_build_cache_folder(root))));
}

Result<Sysroot> initialize_sysroot(const std::optional<fs::path>& base_folder,
                                   std::string_view product_folder_name) {
    // A given base folder is the root itself, with nothing appended; `product_folder_name` matters
    // just for the default root.
    const fs::path root = base_folder ? *base_folder : ZARN_TRY(default_root(product_folder_name));
    for (const char* folder :
         {"bin", "packages", "state", "cache", "cache/ccache", "libraries", "sketchbook"}) {
        ZARN_TRY(create_folder(root / folder));
    }
    // This runs once the root exists, because the device comparison inside needs to examine it,
    // and before any configuration is written, so a refused core folder leaves none behind.
    ZARN_TRY(migrate_prebuilt_core_cache(root));
    ZARN_TRY(write_main_config(root));
    ZARN_TRY(create_folder(root / "empty_sketchbook" / "libraries"));
    const fs::path fast_config = root / "arduino-cli-fast.yaml";
    // Written without looking at the old text, so edits made by hand to this file do not outlast a
    // start.
    ZARN_TRY(write_config_file(fast_config, fast_cli_config_text(root)));
    log_info("Created arduino-cli-fast.yaml at " + fast_config.string());
    Manifest manifest = ZARN_TRY(read_manifest(root / "state"));
    log_info("Sysroot initialized at " + root.string());
    // The record holds a mutex and so cannot be moved or copied. It is built in place, and the
    // manifest is moved into it.
    auto shared = std::make_shared<SharedManifest>();
    shared->manifest = std::move(manifest);
    return Sysroot{root, std::move(shared),
                   std::make_shared<platform::fs::ContentDigestStore>(root / "cache" / "zarn-forge" /
                                                                      "content-digests-v1"),
                   std::make_shared<platform::fs::KeptRecords>(kept_signatures_path(root), k_kept_signature_records),
                   std::make_shared<platform::process::HeldBoxes>(),
                   std::make_shared<platform::process::AnsweredChildren>()};
}

fs::path kept_signatures_path(const fs::path& root) {
    return root / "state" / "dependency-signatures-v1.json";
}

fs::path sysroot_bin_dir(const Sysroot& sysroot) {
    return sysroot.root / "bin";
}

std::vector<fs::path> prebuilt_core_roots(const Sysroot& sysroot) {
    std::vector<fs::path> roots;
    const fs::path canonical = sysroot.root / "prebuilt_cores";
    if (is_real_directory(canonical)) {
        // The folder inside the root goes first, so a caller that searches in order meets it
        // before the older one.
        roots.push_back(canonical);
    }
    if (sysroot.root.has_parent_path()) {
        const fs::path legacy = sysroot.root.parent_path() / "prebuilt_cores";
        // The two names coincide when the root is "/", whose parent is itself; without the
        // comparison the same folder would be listed twice.
        if (legacy != canonical && is_real_directory(legacy)) {
            roots.push_back(legacy);
        }
    }
    return roots;
}

Result<fs::path> prebuilt_cores_root_checked(const Sysroot& sysroot) {
    const fs::path canonical = sysroot.root / "prebuilt_cores";
    // The check has to come before the creation, since `create_directories` accepts a link to a
    // folder without complaint.
    if (platform::fs::disk::entry(canonical, platform::fs::disk::Links::own).exists() &&
        !is_real_directory(canonical)) {
        return fail("canonical prebuilt-core root is not a real directory: " + canonical.string());
    }
    ZARN_TRY(create_folder(canonical));
    return canonical;
}

Result<void> migrate_prebuilt_core_cache(const fs::path& root) {
    const fs::path canonical = root / "prebuilt_cores";
    std::error_code error;
    const bool canonical_exists = platform::fs::disk::entry(canonical, platform::fs::disk::Links::own).exists();
    if (canonical_exists && !is_real_directory(canonical)) {
        return fail("canonical prebuilt-core root is not a real directory: " + canonical.string());
    }
    std::optional<fs::path> legacy;
    if (root.has_parent_path()) {
        const fs::path candidate = root.parent_path() / "prebuilt_cores";
        if (candidate != canonical && is_real_directory(candidate)) {
            legacy = candidate;
        }
    }
    // A missing folder counts as empty, so both cases lead to the same move below.
    bool canonical_empty = !canonical_exists;
    if (canonical_exists) {
        const auto entries = platform::fs::folder_entries(canonical);
        if (!entries) {
            return fail("Failed to read {}: {}", canonical.string(), entries.error().text());
        }
        canonical_empty = entries->empty();
    }
    // A rename cannot move a folder to another file system; such a cache is read where it lies.
    if (legacy && canonical_empty && same_device(*legacy, root)) {
        if (canonical_exists) {
            // `remove` takes away a folder just when it is empty, so an entry that appeared after
            // the count above leads to an error and is not lost.
            fs::remove(canonical, error);
            if (error) {
                return fail("Failed to remove {}: {}", canonical.string(), error.message());
            }
        }
        fs::rename(*legacy, canonical, error);
        if (!error) {
            log_info(fmt::format("Migrated legacy prebuilt core cache from {} to {}", legacy->string(),
                                 canonical.string()));
            return {};
        }
        // A failed rename is no failure of the set-up: `prebuilt_core_roots` goes on listing the
        // older folder.
        log_warn(fmt::format(
            "Could not atomically migrate legacy prebuilt core cache {}: {}. Zarn will read it in "
            "compatibility mode and write new snapshots to {}",
            legacy->string(), error.message(), canonical.string()));
    }
    // Reached when there was nothing to move or the rename failed. In the second case an empty
    // canonical folder may have been removed above, and this puts it back.
    return create_folder(canonical);
}

bool is_real_directory(const fs::path& path) {
    return platform::fs::disk::is_folder(path, platform::fs::disk::Links::own);
}

std::string yaml_path_text(const fs::path& path) {
    // A JSON string literal is a valid double-quoted YAML scalar.
    return json::write(json::Value(path_text::to_forward_slash_path(path)));
}

std::string patch_cli_config_additional_urls(std::string_view config, std::string_view url) {
    if (lists_url(config, url)) {
        return std::string(config);
    }
    // The lines are edited with plain line feeds and the pairs restored at the end, so inserted
    // lines get the same ending as the rest.
    const bool crlf = config.find("\r\n") != std::string_view::npos;
    const std::string normalized = text::replace_all(std::string(config), "\r\n", "\n");
    // Kept apart because joining the lines puts breaks between them and none after the last; a
    // text that had no final line feed gets none.
    const bool ends_with_line_feed = !normalized.empty() && normalized.back() == '\n';
    const std::vector<std::string_view> pieces = text::split_lines(normalized);
    std::vector<std::string> lines(pieces.begin(), pieces.end());
    const std::string item = "    - " + std::string(url);

    std::size_t board_manager = 0;
    while (board_manager < lines.size() && trimmed(lines[board_manager]) != "board_manager:") {
        ++board_manager;
    }
    if (board_manager == lines.size()) {
        // The block goes to the front, with an empty line to part it from the old text. For an
        // empty configuration that last empty line is what gives the result its final line feed.
        lines.insert(lines.begin(), {"board_manager:", "  additional_urls:", item, ""});
    } else {
        std::optional<std::size_t> key_line;
        for (std::size_t i = board_manager + 1; i < lines.size(); ++i) {
            const std::string_view text = trimmed(lines[i]);
            if (text.empty()) {
                continue;
            }
            // A line without indentation starts the next top-level key, so an `additional_urls`
            // under another block is not taken for this one.
            if (!starts_indented(lines[i])) {
                break;
            }
            if (text == "additional_urls:" || text == "additional_urls: []") {
                key_line = i;
                // `text` views into `lines[i]`, so it must not be used after this assignment; the
                // `break` sees to that.
                lines[i] = text == "additional_urls: []" ? "  additional_urls:" : lines[i];
                break;
            }
            if (text.starts_with("additional_urls:")) {
                // An inline list becomes a block list, so the key is never written twice.
                const auto items = inline_items(text.substr(16));
                if (!items) {
                    continue;
                }
                // Catches what `lists_url` cannot see, an address inside brackets or quotes, and
                // returns the text with its inline form intact.
                if (std::ranges::find(*items, url) != items->end()) {
                    return std::string(config);
                }
                lines[i] = "  additional_urls:";
                for (std::size_t n = 0; n < items->size(); ++n) {
                    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i + 1 + n),
                                 "    - " + (*items)[n]);
                }
                key_line = i;
                break;
            }
        }
        if (key_line) {
            std::size_t last = *key_line;
            // Blank lines are passed over as well, so items after a gap still belong to the list.
            // With the key at 1, "- a" at 2, a blank at 3 and another key at 4, the new item is
            // inserted at 4.
            while (last + 1 < lines.size() &&
                   (trimmed(lines[last + 1]).empty() ||
                    (starts_indented(lines[last + 1]) && trimmed(lines[last + 1]).starts_with('-')))) {
                ++last;
            }
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), item);
        } else {
            // With no usable key line, a new key goes directly below "board_manager:", ahead of
            // the settings already there.
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(board_manager + 1),
                         {"  additional_urls:", item});
        }
    }

    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        result += i == 0 ? "" : "\n";
        result += lines[i];
    }
    if (ends_with_line_feed) {
        result += '\n';
    }
    return crlf ? text::replace_all(result, "\n", "\r\n") : result;
}

}  // namespace zarn::engine::sysroot
