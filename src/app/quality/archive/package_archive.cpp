/*
 * Decides from a ZIP file's directory alone whether a package may be unpacked, unpacks it, and
 * finds a user-named folder inside an unpacked package. Extraction runs the directory check first
 * and stops on its error, so a refused archive leaves the destination as it was. The check stops
 * at the first entry that breaks a rule, so the message depends on entry order and on the order of
 * the tests in the loop. The folder lookup reads no archive: it compares canonical paths on disk.
 */
#include "app/quality/archive/package_archive.hpp"


#include <algorithm>
#include <limits>
#include <set>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "platform/archive/archive_extract.hpp"
#include "platform/archive/zip_names.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::quality {

namespace {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;

// Folds a name so that entries which would meet on a file system that ignores case get the same
// key: "Src/" and "src" both become "src". Folding covers ASCII letters only, so other letters
// that differ in case stay distinct.
std::string duplicate_key(std::string_view name) {
    std::string key = text::to_ascii_lowercase(name);
    std::replace(key.begin(), key.end(), '\\', '/');
    while (!key.empty() && key.back() == '/') {
        key.pop_back();
    }
    return key;
}

// Refusals of an entry beyond the name rules: links, devices and encrypted entries.
Result<void> check_entry_kind(const platform::archive::ZipDirectoryEntry& entry, std::size_t index) {
    if (entry.unix_type == S_IFLNK) {
        return fail("Package archive contains a symbolic link: {}", entry.name);
    }
    // A type of 0 passes here, as do regular files and folders; any other Unix type is refused.
    if (entry.unix_type != 0 && entry.unix_type != S_IFREG && entry.unix_type != S_IFDIR) {
        return fail("Package archive contains a device or special file: {}", entry.name);
    }
    if (entry.encrypted) {
        return fail("Cannot inspect archive entry {}: the entry is encrypted", index);
    }
    return {};
}

bool is_safe_name(std::string_view name) {
    // Backslash names are refused outright: on Linux they would be file names, not folders.
    return name.find('\0') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           engine::libraries::normalize_slashes(name).has_value() && path_text::is_tool_safe_path(name);
}

}  // namespace

Result<void> check_package_archive_entry(const stdfs::path& archive, const PackageArchiveLimits& limits) {
    const platform::fs::Fd file = ZARN_TRY(platform::fs::open_regular_no_follow(archive));
    // Two outcomes need separate handling: an error when the directory cannot be read, and an
    // empty value when the file is no ZIP.
    auto directory = platform::archive::read_zip_directory(file, limits.max_entries);
    if (!directory) {
        return fail("Cannot inspect archive entry 0: {}", directory.error().message);
    }
    if (!*directory) {
        return fail("Cannot inspect archive entry 0: {} is not a ZIP archive", archive.string());
    }
    if ((*directory)->entry_count > limits.max_entries) {
        return fail("Package archive has too many entries: {} > {}", (*directory)->entry_count,
                    limits.max_entries);
    }
    std::set<std::string> keys;
    std::uint64_t total = 0;
    const auto& entries = (*directory)->entries;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const platform::archive::ZipDirectoryEntry& entry = entries[index];
        // This test precedes the others because their messages quote the name. Its own message
        // gives only the index, so no malformed bytes reach the text.
        if (!text::is_valid_utf8(entry.name)) {
            return fail("Cannot inspect archive entry {}: the entry name is not valid UTF-8", index);
        }
        if (!is_safe_name(entry.name)) {
            return fail("Package archive contains unsafe path: {}", entry.name);
        }
        ZARN_TRY(check_entry_kind(entry, index));
        if (!keys.insert(duplicate_key(entry.name)).second) {
            return fail("Package archive contains duplicate path: {}", entry.name);
        }
        if (entry.declared_size > limits.max_entry_bytes) {
            return fail("Package archive entry is too large: {} ({} bytes)", entry.name, entry.declared_size);
        }
        // The sum sticks at the maximum where it would wrap. With a total of 10 and a size of 2^64
        // - 5, plain addition would give 5 and slip under the limit.
        total = entry.declared_size > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + entry.declared_size;
        if (total > limits.max_total_bytes) {
            return fail("Package archive exceeds the uncompressed size limit of {} bytes",
                        limits.max_total_bytes);
        }
    }
    return {};
}

Result<void> extract_package_archive(const stdfs::path& archive, const stdfs::path& destination,
                                     const PackageArchiveLimits& limits) {
    ZARN_TRY(check_package_archive_entry(archive, limits));
    std::error_code error;
    // The extraction builds the folder beside it and moves it into place, so an empty destination
    // makes way for it.
    if (disk::is_folder(destination, disk::Links::own) && !stdfs::remove(destination, error)) {
        // Removal succeeds only for an empty folder, so content already there is kept and ends the
        // call with this error.
        return fail("Extraction failed: {} is not empty: {}", destination.string(), error.message());
    }
    const platform::archive::ExtractRequest request{
        .archive = archive,
        .destination = destination,
        .root = platform::archive::RootFolder::keep,
        .limits = {.max_total_bytes = limits.max_total_bytes, .max_entries = limits.max_entries},
    };
    if (auto extracted = platform::archive::extract_archive(request); !extracted) {
        return fail("Extraction failed: {}", extracted.error().message);
    }
    return {};
}

Result<stdfs::path> resolve_package_subdirectory(const stdfs::path& package_root,
                                                 std::string_view subdirectory) {
    const std::optional<std::string> relative = engine::libraries::normalize_slashes(subdirectory);
    const stdfs::path parts = relative.value_or("");
    // Text made only of "." and empty parts, such as "./", would name the package root itself.
    // Empty text has no parts at all, which also satisfies this test and is refused.
    if (!relative || std::all_of(parts.begin(), parts.end(),
                                 [](const stdfs::path& part) { return part == "." || part.empty(); })) {
        return fail("Unsafe package subdirectory: {}", subdirectory);
    }
    std::error_code error;
    // The root is made canonical too, because a root reached through a link would otherwise never
    // match the resolved path below.
    const stdfs::path root = stdfs::canonical(package_root, error);
    if (error) {
        return fail("Cannot resolve package root {}: {}", package_root.string(), error.message());
    }
    const stdfs::path resolved = stdfs::canonical(root / *relative, error);
    if (error) {
        return fail("Package subdirectory '{}' does not exist or cannot be resolved: {}", subdirectory,
                    error.message());
    }
    // Paths are compared part by part, so /p/pkg2 does not pass as lying inside /p/pkg, as it
    // would with a text prefix. If the whole root matches but nothing of the resolved path
    // remains, the folder is the root itself, for example through a link back to it, and is
    // refused as well.
    const auto [root_end, rest] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    if (root_end != root.end() || rest == resolved.end()) {
        return fail("Package subdirectory escapes the package root: {}", subdirectory);
    }
    return resolved;
}

}  // namespace zarn::app::quality
