/*
 * Keeps one entry per library in a folder below the sketch and returns the entries' paths in
 * library order. A call first creates the folder and clears what does not resolve to a folder,
 * then gives a package with only library.json a small built folder and any other library a plain
 * link. An entry's name comes from the library's path alone, so a later call finds the same entry
 * and leaves it if it still stands. Each repair removes what is in the way before it creates
 * anything and reports whether it touched the disk, which feeds the changed flag.
 */
#include "engine/build_services/library_shim_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "engine/libraries/path_keys.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::build_services {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

fs::path without_trailing_separators(fs::path path) {
    // "/a/Servo/" has an empty filename and the parent path "/a/Servo", so one step drops the
    // separator. The root "/" has no relative part, which ends a loop that would otherwise repeat
    // on it.
    while (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

// The library's folder name, or its parent's for a folder named "lib" (or none), blanks as "_".
std::string entry_name_part(const fs::path& library) {
    const fs::path folder = without_trailing_separators(library);
    std::string name = path_text::path_to_text(folder.filename());
    // "/x/Servo/lib" gives "Servo"; for "/lib" the parent is the root, whose filename is empty, so
    // "lib" stands.
    if (name.empty() || name == "lib") {
        const std::string parent =
            path_text::path_to_text(without_trailing_separators(folder.parent_path()).filename());
        name = parent.empty() ? "lib" : parent;
    }
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

// Tells apart libraries whose folders share a name, since the digest covers the key of the whole
// path. Trailing separators go first, so "/a/Servo" and "/a/Servo/" share one entry.
std::string entry_hash_part(const fs::path& library) {
    libraries::KeyHasher hasher;
    hasher.text(libraries::path_key(without_trailing_separators(library)));
    return fmt::format("{:08x}", hasher.finish());
}

std::error_code link_folder(const fs::path& target, const fs::path& link) {
    std::error_code error;
    // A relative target would be read from the link's own folder, not from the working directory,
    // so it is made absolute. Creating the link fails if something is already there; callers clear
    // the place first.
    const fs::path absolute_target = fs::absolute(target, error);
    if (!error) {
        fs::create_directory_symlink(absolute_target, link, error);
    }
    return error;
}

bool is_compat_package(const fs::path& library) {
    return platform::fs::disk::exists(library / "library.json") &&
           !platform::fs::disk::exists(library / "library.properties");
}

// Judges by presence and kind: the text of library.properties and the place src points to are not
// compared.
bool compat_shim_intact(const fs::path& entry) {
    return platform::fs::disk::is_file(entry / "library.properties") &&
           platform::fs::disk::exists(entry / "src", platform::fs::disk::Links::own) &&
           platform::fs::disk::is_folder(entry / "src");
}

Result<bool> ensure_compat_shim(const fs::path& library, const fs::path& entry, std::string_view name_part) {
    if (compat_shim_intact(entry)) {
        return false;
    }
    // Looks at the entry itself, so a link whose target is gone is found and removed too.
    if (platform::fs::disk::exists(entry, platform::fs::disk::Links::own)) {
        if (const std::error_code error = remove_path_entry(entry)) {
            return fail(fmt::format("Failed to remove stale Zarn compat shim {}: {}", entry.string(),
                                    error.message()));
        }
    }
    std::error_code error;
    fs::create_directories(entry, error);
    if (error) {
        return fail(fmt::format("Failed to create Zarn compat shim {}: {}", entry.string(), error.message()));
    }
    // The link is made last and an intact shim needs both parts, so a call that breaks off in
    // between leaves an entry the next call rebuilds.
    const auto written = platform::fs::write_file_atomically(
        entry / "library.properties", libraries::json_package_library_properties(library, name_part));
    if (!written) {
        return fail(fmt::format("Failed to write Zarn compat library.properties for {}: {}", entry.string(),
                                written.error().message));
    }
    // A library without a src folder is linked whole, which puts the sources of its top folder
    // under the entry's src.
    const fs::path target = platform::fs::disk::is_folder(library / "src") ? library / "src" : library;
    if (const std::error_code link_error = link_folder(target, entry / "src")) {
        return fail(fmt::format("Zarn compat src junction failed for {} -> {}: {}", target.string(),
                                (entry / "src").string(), link_error.message()));
    }
    return true;
}

Result<bool> ensure_library_link(const fs::path& library, const fs::path& entry) {
    // Present but no folder means a stray file or a dangling link; it has to go because no link
    // can be created over it.
    const bool present = platform::fs::disk::exists(entry, platform::fs::disk::Links::own);
    if (present && platform::fs::disk::is_folder(entry)) {
        return false;
    }
    if (present) {
        if (const std::error_code error = remove_path_entry(entry)) {
            return fail(fmt::format("Failed to remove stale shim entry {} before recreate: {}",
                                    entry.string(), error.message()));
        }
    }
    if (const std::error_code error = link_folder(library, entry)) {
        return fail(fmt::format("Junction failed for {}: {}", entry.filename().string(), error.message()));
    }
    return true;
}

// Removes every entry that is no folder (a stray file, a link whose target is gone). Folders of
// libraries that this build does not use stay: another build may use them again.
// A scan that breaks off once the folder is open fails nothing: its strays wait for the next build.
Result<bool> remove_broken_entries(const fs::path& shim_folder) {
    const auto listed = platform::fs::folder_entries(shim_folder);
    if (!listed) {
        if (listed.error().broke_off) {
            return false;
        }
        return fail(
            fmt::format("Failed to scan shim dir {}: {}", shim_folder.string(), listed.error().text()));
    }
    std::vector<fs::path> stale;
    for (const platform::fs::FolderEntry& entry : *listed) {
        if (platform::fs::followed_kind(entry) != platform::fs::disk::Kind::folder) {
            stale.push_back(entry.path);
        }
    }
    for (const fs::path& entry : stale) {
        if (const std::error_code remove_error = remove_path_entry(entry)) {
            return fail(fmt::format("Failed to remove stale shim entry {}: {}", entry.string(),
                                    remove_error.message()));
        }
    }
    return !stale.empty();
}

}  // namespace

// Has to join the parts just as prepare_compat_library_shims does, which does so itself because it
// also passes the name part on.
std::string shim_entry_name(const fs::path& library) {
    return entry_name_part(library) + "_" + entry_hash_part(library);
}

Result<ShimLibraryFolder> prepare_compat_library_shims(const std::vector<fs::path>& libraries,
                                                       const fs::path& sketch_folder) {
    ShimLibraryFolder result{sketch_folder / k_shim_library_folder_name, {}, false};
    if (!platform::fs::disk::exists(result.folder)) {
        std::error_code error;
        fs::create_directories(result.folder, error);
        if (error) {
            return fail(fmt::format("Failed to create shim dir: {}", error.message()));
        }
    }
    result.changed = ZARN_TRY(remove_broken_entries(result.folder));
    for (const fs::path& library : libraries) {
        const std::string name_part = entry_name_part(library);
        const fs::path entry = result.folder / (name_part + "_" + entry_hash_part(library));
        // Held in its own variable: called to the right of "changed ||", the repair would be
        // skipped for every library after the first change.
        const bool rebuilt = is_compat_package(library)
                                 ? ZARN_TRY(ensure_compat_shim(library, entry, name_part))
                                 : ZARN_TRY(ensure_library_link(library, entry));
        result.changed = result.changed || rebuilt;
        result.entries.push_back(entry);
    }
    return result;
}

void push_library_arguments(std::vector<std::string>& arguments, const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        arguments.insert(arguments.end(), {"--library", path_text::path_to_text(folder)});
    }
}

std::error_code remove_path_entry(const fs::path& path) {
    struct stat own {};
    if (platform::fs::disk::look(path.c_str(), own) != 0) {
        return {};
    }
    // Unlinking a link leaves its target alone. Otherwise rmdir takes an empty folder; it fails on
    // a file, which the unlink below removes, and on a filled folder, which is left to remove_all.
    const int first = S_ISLNK(own.st_mode) ? ::unlink(path.c_str()) : ::rmdir(path.c_str());
    if (first == 0) {
        return {};
    }
    // Saved at once because the next system call may overwrite errno; it is also the error
    // returned if remove_all fails.
    const std::error_code first_error = last_error();
    if (::unlink(path.c_str()) == 0) {
        return {};
    }
    std::error_code error;
    fs::remove_all(path, error);
    return error ? first_error : std::error_code{};
}

}  // namespace zarn::engine::build_services
