/*
 * Builds the property lines that send a platform's compiles through the ccache forwarders, and
 * deletes platform.local.txt files that hold exactly those lines. build_ccache_property_overlay
 * cuts platform.txt into trimmed lines and derives its overrides from them, with
 * nocache_recipe_override rewriting the recipes that keep the real compiler folder. The clean-up
 * builds the same overlay for an installed platform and compares it byte for byte with the file
 * there. The overlay's wording and order therefore decide what is deleted: after a change to
 * either, files with the former text stay.
 */
#include "engine/build_services/ccache_overlay.hpp"

#include <sys/stat.h>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "base/log/app_logger.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/sysroot/ccache_forwarders.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::build_services {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_max_platform_txt_bytes = 16 * 1024 * 1024;
constexpr std::string_view k_compiler_path_key = "compiler.path=";
constexpr std::string_view k_default_compiler_folder = "{tools.{build.tarch}-esp-elf-gcc.path}/bin/";
constexpr std::string_view k_compiler_path = "{compiler.path}";
constexpr std::string_view k_nocache_compiler_path = "{compiler.path.nocache}";
constexpr std::string_view k_final_flags = "{compiler.zarn.final_flags}";

// The lines of a text, each trimmed of white space at both ends.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
    // The views point into `text`, which must outlive them. A final line feed adds no empty line:
    // "a\n" gives one line, "a\nb" two.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(text::trim_white_space(line));
        // The last line has no line feed, and `end + 1` would wrap to 0 here: nothing would be
        // removed and the loop would not end.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Picks the recipes that must not run through the forwarders. "recipe.objcopy.hex.pattern.windows"
// matches, "recipe.objcopy.eep.pattern.macosx" does not. The other keys must match in full, so one
// with a space before its equals sign is not taken.
bool bypasses_ccache(std::string_view key) {
    constexpr std::string_view objcopy = "recipe.objcopy.";
    if (key.starts_with(objcopy) &&
        (key.ends_with(".pattern") || (key.size() > objcopy.size() && key.ends_with(".pattern.windows")))) {
        return true;
    }
    return key == "recipe.ar.pattern" || key == "recipe.size.pattern" || key == "recipe.c.combine.pattern" ||
           key == "debug.cortex-debug.custom.objdumpPath";
}

// Takes a base key itself or one continued after a dot: "compiler.cpp.flags.extra" matches,
// "compiler.cpp.flagsx" does not.
bool takes_final_flags(std::string_view key) {
    for (const std::string_view base : {"compiler.c.flags", "compiler.cpp.flags"}) {
        if (key == base || (key.starts_with(base) && key.size() > base.size() && key[base.size()] == '.')) {
            return true;
        }
    }
    return false;
}

// Splits at the first equals sign, so flags with their own stay whole: "a=-DX=1" gives "a" and
// "-DX=1". Neither side is trimmed, and both are views into `line`.
std::optional<std::pair<std::string_view, std::string_view>> split_property(std::string_view line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair{line.substr(0, equals), line.substr(equals + 1)};
}

// Turns the C++ compile recipe into one that stops after preprocessing (-E), keeps comments, also
// those in macros (-CC), and silences warnings (-w). The source and object arguments are matched
// as one exact text, quotes and spaces included.
std::string preprocessor_recipe(std::string_view compile_recipe) {
    std::string value =
        text::replace_all(std::string(compile_recipe), k_compiler_path, k_nocache_compiler_path);
    return text::replace_all(std::move(value), R"("{source_file}" -o "{object_file}")",
                             R"(-w -x c++ -E -CC "{source_file}" -o "{preprocessed_file_path}")");
}

// The status is that of the path itself, so a symbolic link is not ordinary even when its target
// is a regular file. A path whose status cannot be read is not ordinary either.
bool is_ordinary_file(const fs::path& path) {
    const auto status = platform::fs::stat_no_follow(path);
    return status && S_ISREG(status->st_mode);
}

// Every platform folder "packages/<vendor>/hardware/<architecture>/<version>" that can be listed.
std::vector<fs::path> installed_platform_folders(const fs::path& packages) {
    std::vector<fs::path> folders;
    // A listing that fails counts as an empty folder, so a vendor without "hardware" adds nothing
    // and does not stop the walk.
    const auto children = [](const fs::path& folder) {
        std::vector<fs::path> entries;
        for (platform::fs::FolderEntry& entry :
             platform::fs::folder_entries(folder).value_or(std::vector<platform::fs::FolderEntry>{})) {
            entries.push_back(std::move(entry.path));
        }
        return entries;
    };
    for (const fs::path& vendor : children(packages)) {
        for (const fs::path& architecture : children(vendor / "hardware")) {
            for (const fs::path& platform : children(architecture)) {
                folders.push_back(platform);
            }
        }
    }
    return folders;
}

}  // namespace

CcacheAvailability resolve_ccache_availability(const fs::path& root, CcacheAvailability availability) {
    if (availability != CcacheAvailability::probe) {
        return availability;
    }
    const auto shims = sysroot::ensure_ccache_shims(root);
    return shims && shims->ready ? CcacheAvailability::available : CcacheAvailability::unavailable;
}

std::optional<std::string> build_ccache_property_overlay(const fs::path& root, const fs::path& platform_txt,
                                                         CcacheAvailability availability) {
    if (availability != CcacheAvailability::available) {
        return std::nullopt;
    }
    const std::string ccache_folder =
        path_text::to_forward_slash_path(root / "bin" / sysroot::k_forwarder_folder_name);
    const auto content = platform::fs::read_regular_file_bounded(platform_txt, k_max_platform_txt_bytes);
    if (!content || !text::is_valid_utf8(*content)) {
        return std::nullopt;
    }
    const std::vector<std::string_view> lines = trimmed_lines(*content);

    // The first line that begins with "compiler.path=" wins, and "compiler.path = x" is not
    // recognised. The view points into `content`, which lives until the overlay is built.
    std::string_view compiler_folder = k_default_compiler_folder;
    for (const std::string_view line : lines) {
        if (line.starts_with(k_compiler_path_key)) {
            compiler_folder = line.substr(k_compiler_path_key.size());
            break;
        }
    }
    // The closing slash is needed because recipes put the tool's name directly after
    // "{compiler.path}".
    std::string overlay = "compiler.path=" + ccache_folder + "/\n";
    overlay += "compiler.path.nocache=" + std::string(compiler_folder) + "\n";
    overlay += "compiler.c.extra_flags=-pipe\ncompiler.cpp.extra_flags=-pipe\ncompiler.S.extra_flags=-pipe\n";
    // Gives the placeholder appended to the flags below an empty value, so they do not refer to a
    // property the overlay leaves undefined.
    overlay += "compiler.zarn.final_flags=\n";

    for (const std::string_view line : lines) {
        if (line.starts_with("recipe.cpp.o.pattern=")) {
            // 21 is the length of "recipe.cpp.o.pattern=" and must change along with that text.
            // Only the first such line counts; a platform without one gets no
            // "recipe.preproc.macros" line.
            overlay += "recipe.preproc.macros=" + preprocessor_recipe(line.substr(21)) + "\n";
            break;
        }
    }

    // The set gives each recipe one line, in key order whatever the order in platform.txt. The
    // flags are kept in a vector and so follow the file's order.
    std::set<std::string, std::less<>> bypass_keys;
    std::vector<std::pair<std::string_view, std::string>> final_flags;
    for (const std::string_view line : lines) {
        const auto property = split_property(line);
        if (!property) {
            continue;
        }
        const auto [key, value] = *property;
        // A recipe that names its tool by another path, such as "{tools.x}/objcopy", does not pass
        // through "compiler.path" and needs no override.
        if (bypasses_ccache(key) && value.find(k_compiler_path) != std::string_view::npos) {
            bypass_keys.emplace(key);
        }
        // Flags that already hold the placeholder are left alone, or it would be expanded twice in
        // one command.
        if (takes_final_flags(key) && value.find(k_final_flags) == std::string_view::npos) {
            std::string_view kept = value;
            while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) {
                kept.remove_suffix(1);
            }
            // The placeholder goes behind the platform's own flags, "-c -g" becoming "-c -g
            // {compiler.zarn.final_flags}". For options such as -O, where GCC obeys the last one
            // given, a value put there prevails.
            final_flags.emplace_back(key, std::string(kept) + " " + std::string(k_final_flags));
        }
    }
    for (const std::string& key : bypass_keys) {
        if (const auto override_line = nocache_recipe_override(key, *content)) {
            overlay += override_line->first + "=" + override_line->second + "\n";
        }
    }
    for (const auto& [key, value] : final_flags) {
        overlay += std::string(key) + "=" + value + "\n";
    }
    return overlay;
}

std::optional<std::pair<std::string, std::string>> nocache_recipe_override(std::string_view key,
                                                                           std::string_view text) {
    // With the equals sign in the prefix, "recipe.ar.pattern" does not match a
    // "recipe.ar.pattern.windows=" line. Lines with the key but without "{compiler.path}" are
    // passed over, and the search goes on.
    const std::string prefix = std::string(key) + "=";
    for (const std::string_view line : trimmed_lines(text)) {
        if (!line.starts_with(prefix)) {
            continue;
        }
        const std::string_view value = line.substr(prefix.size());
        if (value.find(k_compiler_path) != std::string_view::npos) {
            return std::pair{std::string(key),
                             text::replace_all(std::string(value), k_compiler_path, k_nocache_compiler_path)};
        }
    }
    return std::nullopt;
}

std::uint64_t remove_legacy_platform_overlays(const fs::path& root) {
    std::uint64_t removed = 0;
    for (const fs::path& platform : installed_platform_folders(root / "packages")) {
        const fs::path local = platform / "platform.local.txt";
        // Comes before the probe and the reading of platform.txt, so a root without such files
        // never sets up the ccache shims. A link is skipped even when its target holds the
        // overlay's text.
        if (!is_ordinary_file(local)) {
            continue;
        }
        const CcacheAvailability availability = resolve_ccache_availability(root, CcacheAvailability::probe);
        const auto overlay = build_ccache_property_overlay(root, platform / "platform.txt", availability);
        // Without ccache or a readable platform.txt there is nothing to compare with, so the file
        // stays.
        if (!overlay) {
            continue;
        }
        // One byte above the overlay's size is enough to take in an exact copy, and a longer file
        // cannot match. A deletion that fails reports through `error` instead of throwing; it is
        // not counted, and the walk goes on.
        const auto current = platform::fs::read_regular_file_bounded(local, overlay->size() + 1);
        std::error_code error;
        if (current && *current == *overlay && fs::remove(local, error)) {
            ++removed;
        }
    }
    return removed;
}

std::uint64_t remove_legacy_platform_overlays_once(const fs::path& root) {
    static std::once_flag once;
    static std::uint64_t removed = 0;
    // Callers that arrive during the first pass wait for it, so they read `removed` only once it
    // is set. If the pass throws, the flag stays unset and the next call runs it again.
    std::call_once(once, [&] { removed = remove_legacy_platform_overlays(root); });
    if (removed > 0) {
        log::info(
            "[Zarn Forge] Removed {} legacy Zarn-generated platform.local.txt override(s); ccache is now "
            "command-scoped.",
            removed);
    }
    return removed;
}

}  // namespace zarn::engine::build_services
