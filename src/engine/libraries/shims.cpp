/*
 * Finds the folder a library should be built from, and where its layout does not suit the builder,
 * makes a rearranged copy, a shim, below the shim root. `prepare_library_shim` tries at most one
 * rearrangement, chosen by layout, and passes the result to `root_decision`, which may add a copy
 * for a library.json package. The name of each shim ends in a `ShimKey` hash of what it was made
 * from, so an existing folder can be reused and a changed source gets a new one. Copies are filled
 * in a staging folder and renamed into place. If a rearrangement fails, the folder it started from
 * is used.
 */
#include "engine/libraries/shims.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "engine/libraries/include_directives.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "engine/libraries/path_keys.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/private_temp_root.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t k_max_scanned_source_bytes = 2'000'000;
// Entries are compared with the lowercased extension, so they must be lowercase and have no dot.
// Headers are absent on purpose of the check: a sub-folder holding headers alone does not make a
// library recursive.
constexpr std::array k_compilable_extensions = {"c", "s", "cc", "cpp", "cxx", "ino"};
// Files read for include directives. Unlike the compilable set this has headers and template
// bodies, which can pull in sub-folders just as well, and no assembly.
constexpr std::array k_scanned_extensions = {"c",   "h",   "hh",  "cc",  "hpp", "hxx",
                                             "cpp", "cxx", "ino", "ipp", "tpp"};
constexpr std::array k_archive_extensions = {"zip", "rar", "tar", "7z", "gz", "bz2", "xz"};
constexpr std::array k_skipped_dir_names = {"doc",   "docs",    "src",      "test",
                                            "tests", "example", "examples", "__macosx"};
// Compared after lowercasing the file's name, so an entry with a capital letter would match
// nothing.
constexpr std::array k_pruned_names = {"esp.c", "psoc6.c", "esp8266.c", "kendyte_k210.c",
                                       "adafruit_neopixel_rp2.cpp"};

bool extension_in(const stdfs::path& path, const auto& extensions) {
    const std::optional<std::string> extension = lower_extension(path);
    return extension && std::find(extensions.begin(), extensions.end(), *extension) != extensions.end();
}

std::string quoted(const stdfs::path& path) {
    return path_text::quoted_path_text(path);
}

std::string describe(const std::error_code& error) {
    return fmt::format("{} (os error {})", error.message(), error.value());
}

// A path such as "Foo/lib/" has an empty file name in std::filesystem, and its parent path is
// "Foo/lib". Without this step the checks for "lib" and "src" would miss folders written with a
// closing slash.
stdfs::path without_trailing_slash(const stdfs::path& path) {
    return path.has_filename() ? path : path.parent_path();
}

// Empty for a path without a final name or with one that is not valid UTF-8. The "lib" and nested
// shims are then given up, while the other shims go on under the name "lib".
std::optional<std::string> utf8_final_name(const stdfs::path& path) {
    const std::string name = without_trailing_slash(path).filename().native();
    if (name.empty() || !text::is_valid_utf8(name)) {
        return std::nullopt;
    }
    return name;
}

// The name part of a shim that copies the tree at `source` less what `leave_out` names.
std::string copied_tree_key(const stdfs::path& source, const LeaveOut& leave_out = {}) {
    ShimKey key;
    key.copied_tree(source, leave_out);
    return key.finish();
}

// A legacy recursive library's copy leaves out its documents, tests, examples, dot folders and archives.
bool left_out_of_recursive_shim(const platform::fs::EntryIdentity& entry) {
    // Level 1 is the library's own top folder. Deeper entries are kept whatever their name, so
    // "test" is left out but "utility/test" is copied.
    if (entry.level != 1) {
        return false;
    }
    return is_real_folder_entry(entry) ? is_skipped_shim_dir_name(lossy_file_name(entry.path))
                                       : extension_in(entry.path, k_archive_extensions);
}

// The NeoPixel sources of other processors.
bool is_pruned_neopixel_source(const platform::fs::EntryIdentity& entry) {
    const stdfs::path name = stdfs::path(entry.path).filename();
    return is_plain_file_entry(entry) && is_compilable_source_file(name) && text::is_valid_utf8(name.native()) &&
           std::find(k_pruned_names.begin(), k_pruned_names.end(), text::to_ascii_lowercase(name.native())) !=
               k_pruned_names.end();
}

// An old flat library whose top-level sources include headers of sub-folders that hold sources.
bool is_legacy_recursive_library(const stdfs::path& folder) {
    for (const stdfs::path& entry : list_directory(folder)) {
        if (!platform::fs::disk::is_file(entry) || !extension_in(entry, k_scanned_extensions)) {
            continue;
        }
        const std::optional<std::string> bytes = read_file_bounded(entry, k_max_scanned_source_bytes);
        if (!bytes || bytes->empty()) {
            continue;
        }
        for (std::string target : scan_include_directives(text::to_valid_utf8(*bytes))) {
            // Old sources may write "utility\foo.h"; with the slashes unified the first folder is
            // found the same way for both spellings.
            std::replace(target.begin(), target.end(), '\\', '/');
            const std::size_t slash = target.find('/');
            if (slash == std::string::npos) {
                continue;
            }
            const std::string_view first = text::trim_white_space(std::string_view(target).substr(0, slash));
            // These would lead back to the library folder itself or out of it, and so say nothing
            // about a sub-folder.
            if (first.empty() || first == "." || first == "..") {
                continue;
            }
            // "utility/foo.h" gives "utility", which counts when that folder exists here and has a
            // compilable file within six levels. An include such as "avr/io.h" also has a slash,
            // but is passed over when the library has no "avr" folder.
            if (platform::fs::disk::is_folder(folder / first) &&
                dir_has_source_within_depth(folder / first, 6)) {
                return true;
            }
        }
    }
    return false;
}

// Takes a folder named "lib" and copies its contents below the "src" of a shim. The name comes
// from the parent, because "lib" would not tell libraries apart: "My Lib/lib" becomes
// "My_Lib_lib_" and the key.
std::optional<stdfs::path> lib_folder_shim(const ShimSettings& settings, const stdfs::path& current) {
    const stdfs::path parent = without_trailing_slash(current).parent_path();
    const std::optional<std::string> name = utf8_final_name(parent);
    if (parent.empty() || !name) {
        return std::nullopt;
    }
    const stdfs::path shim =
        settings.shim_root / (shim_library_name(*name) + "_lib_" + copied_tree_key(current));
    // Finding the folder is enough to reuse it: it got its final name by a rename after the copy
    // was complete, and its key changes with the source.
    if (platform::fs::disk::is_folder(shim / "src")) {
        settings.output("[LibShim] Reusing cached shim: " + quoted(shim));
        return shim;
    }
    const std::error_code error = build_shim_atomically(shim, [&](const stdfs::path& staging) {
        std::error_code created;
        stdfs::create_directories(staging / "src", created);
        if (created) {
            settings.output(fmt::format("[LibShim] Failed to create dir {}: {}", quoted(shim / "src"),
                                        describe(created)));
            return created;
        }
        return copy_library_tree(current, staging / "src");
    });
    if (error) {
        return std::nullopt;
    }
    settings.output(fmt::format("[LibShim] Shimmed {} -> {}", quoted(current), quoted(shim)));
    return shim;
}

std::optional<stdfs::path> recursive_shim(const ShimSettings& settings, const stdfs::path& current) {
    if (!is_legacy_recursive_library(current)) {
        return std::nullopt;
    }
    const std::string name = shim_library_name(utf8_final_name(current).value_or("lib"));
    // The key and the copy below must use the same filter. A file copied but not hashed could
    // change without a new shim, and one hashed but not copied would force needless rebuilds.
    const stdfs::path shim =
        settings.shim_root / (name + "_recursive_" + copied_tree_key(current, left_out_of_recursive_shim));
    if (platform::fs::disk::is_folder(shim / "src")) {
        settings.output("[LibShim] Reusing recursive shim: " + quoted(shim));
        return shim;
    }
    const std::error_code error = build_shim_atomically(shim, [&](const stdfs::path& staging) {
        std::error_code created;
        stdfs::create_directories(staging / "src", created);
        if (created) {
            settings.output(fmt::format("[LibShim] Failed to create recursive shim dir {}: {}",
                                        quoted(shim / "src"), describe(created)));
            return created;
        }
        if (const std::error_code copied =
                copy_library_tree(current, staging / "src", left_out_of_recursive_shim)) {
            return copied;
        }
        // The library's own files, its library.properties included, now lie below "src", so the
        // shim needs a description at its top. With it the builder takes the sources below "src",
        // and `root_decision` hands the shim back as it is.
        write_shim_description(staging, "zarn-recursive-shim-", name);
        return std::error_code();
    });
    if (error) {
        return std::nullopt;
    }
    settings.output(
        fmt::format("[LibShim] Shimmed legacy recursive lib {} -> {}", quoted(current), quoted(shim)));
    return shim;
}

// The folder below "src" (not "src" itself, at most three levels down) that holds the header.
std::optional<stdfs::path> nested_header_folder(const stdfs::path& src, std::string_view header) {
    std::optional<stdfs::path> found;
    platform::fs::walk_tree(src, library_walk_rules(3, DotFolders::walk),
                            [&](const platform::fs::EntryIdentity& entry) {
                                const stdfs::path path = entry.path;
                                // A header directly in "src" is at level 1 and needs no shim. The
                                // match is on the bare file name and its exact case, so a
                                // requested "sub/Foo.h" finds nothing here.
                                if (entry.level >= 2 && is_plain_file_entry(entry) &&
                                    text::is_valid_utf8(path.filename().native()) &&
                                    path.filename().native() == header) {
                                    found = path.parent_path();
                                    return platform::fs::WalkStep::stop;
                                }
                                return library_walk_step(entry);
                            });
    return found;
}

std::optional<stdfs::path> nested_header_shim(const ShimSettings& settings, const stdfs::path& current,
                                              std::string_view header) {
    const std::optional<stdfs::path> nested = nested_header_folder(current / "src", header);
    const std::optional<std::string> name = utf8_final_name(current);
    if (!nested || !name) {
        return std::nullopt;
    }
    const stdfs::path shim =
        settings.shim_root / (shim_library_name(*name) + "_shim_" + copied_tree_key(current));
    if (platform::fs::disk::is_folder(shim)) {
        settings.output("[LibShim] Reusing cached nested shim: " + quoted(shim));
        return shim;
    }
    // For a header found at "src/core/Foo.h" this is "src/core". The library is copied whole, then
    // everything in the staging copy's "src/core" moves up into "src", so the header's neighbours
    // stay beside it.
    const stdfs::path relative = nested->lexically_relative(current);
    const std::error_code error = build_shim_atomically(shim, [&](const stdfs::path& staging) {
        if (const std::error_code copied = copy_directory_recursive(current, staging)) {
            settings.output("[LibShim] Failed to copy lib to temp: " + describe(copied));
            return copied;
        }
        for (const stdfs::path& entry : list_directory(staging / relative)) {
            // An entry that cannot be moved stays in its nested folder, and the others are still
            // moved.
            std::error_code ignored;
            stdfs::rename(entry, staging / "src" / entry.filename(), ignored);
        }
        return std::error_code();
    });
    if (error) {
        return std::nullopt;
    }
    settings.output(fmt::format("[LibShim] Shimmed Nested {} -> {}", quoted(current), quoted(shim)));
    return shim;
}

bool has_metadata_file(const stdfs::path& folder) {
    return platform::fs::disk::exists(folder / "library.properties") ||
           platform::fs::disk::exists(folder / "library.json");
}

// The builder takes a folder as a library with sources below "src" only when it has a
// library.properties; without one its top folder alone is compiled.
bool described_only_by_library_json(const stdfs::path& folder) {
    return platform::fs::disk::exists(folder / "library.json") &&
           !platform::fs::disk::exists(folder / "library.properties");
}

bool is_root_header(const stdfs::path& entry) {
    static constexpr std::array k_extensions = {"h", "hpp"};
    return platform::fs::disk::is_file(entry) && extension_in(entry, k_extensions);
}

bool holds_header_below(const stdfs::path& sources) {
    bool found = false;
    platform::fs::walk_tree(
        sources, library_walk_rules(6, DotFolders::walk), [&](const platform::fs::EntryIdentity& entry) {
            // Each entry overwrites `found`, so the walk has to stop at the first hit; going on
            // would let a later entry reset it.
            found = is_plain_file_entry(entry) && extension_in(entry.path, std::array{"h", "hpp"});
            return found ? platform::fs::WalkStep::stop : library_walk_step(entry);
        });
    return found;
}

// A copy of a library.json package's sources as the "src" of a folder with a library.properties.
std::optional<stdfs::path> library_json_shim(const ShimSettings& settings, const stdfs::path& package,
                                             const stdfs::path& sources) {
    const std::string name = shim_library_name(utf8_final_name(package).value_or("lib"));
    ShimKey key;
    key.copied_tree(sources);
    // The library.properties written below is made from this file, which lies outside the hashed
    // sources. Without it in the key, an edited library.json would go on using the old
    // description.
    key.read_file(package / "library.json");
    const stdfs::path shim = settings.shim_root / (name + "_json_" + key.finish());
    if (platform::fs::disk::is_folder(shim / "src")) {
        settings.output("[LibShim] Reusing library.json shim: " + quoted(shim));
        return shim;
    }
    const std::error_code error = build_shim_atomically(shim, [&](const stdfs::path& staging) {
        if (const std::error_code copied = copy_directory_recursive(sources, staging / "src")) {
            return copied;
        }
        // A failed write fails the whole shim, because without this file the builder would compile
        // the top folder alone and pass over the copied "src".
        const auto written = platform::fs::write_file_atomically(
            staging / "library.properties", json_package_library_properties(package, name));
        return written ? std::error_code() : std::make_error_code(std::errc::io_error);
    });
    if (error) {
        settings.output(
            fmt::format("[LibShim] Failed to build library.json shim {}: {}", quoted(shim), describe(error)));
        return std::nullopt;
    }
    settings.output(
        fmt::format("[LibShim] Shimmed library.json package {} -> {}", quoted(package), quoted(shim)));
    return shim;
}

// Settles which folder goes to the builder. Given a "src" folder, it moves up to the parent if
// that has a metadata file, or to a shim if library.json is the only one and "src" holds a header.
// Given any other folder, it keeps it unless the headers are to be found below "src" alone and no
// library.properties says so.
stdfs::path root_decision(const ShimSettings& settings, const stdfs::path& current) {
    if (file_name_is(without_trailing_slash(current), "src")) {
        const stdfs::path parent = without_trailing_slash(current).parent_path();
        if (parent.empty() || !has_metadata_file(parent)) {
            return current;
        }
        return described_only_by_library_json(parent) && holds_header_below(current)
                   ? library_json_shim(settings, parent, current).value_or(parent)
                   : parent;
    }
    // Shims from `lib_folder_shim` have no description at their top and go on past this check;
    // they come back as their "src" when it holds an .h or .hpp file.
    if (!platform::fs::disk::is_folder(current / "src") ||
        platform::fs::disk::exists(current / "library.properties")) {
        return current;
    }
    const std::vector<stdfs::path> entries = list_directory(current);
    if (std::any_of(entries.begin(), entries.end(), is_root_header)) {
        return current;
    }
    if (!holds_header_below(current / "src")) {
        return current;
    }
    // "Foo/src/Foo.h" with no description gives "Foo/src", so the sources become the top folder
    // that gets compiled. With a library.json it gives the "Foo_json_" shim, or "Foo" itself if
    // the shim cannot be built.
    return platform::fs::disk::exists(current / "library.json")
               ? library_json_shim(settings, current, current / "src").value_or(current)
               : current / "src";
}

}  // namespace

stdfs::path library_shim_root_below(const stdfs::path& temp_root) {
    return temp_root / "ZARN_LibShim";
}

Result<stdfs::path> library_shim_root() {
    return library_shim_root_below(ZARN_TRY(platform::fs::private_temp_root()));
}

// The text is written by length because a string_view need not end in a null character. Flushing
// after each line shows it at once even when stdout is a pipe and would be buffered in blocks.
void print_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_error_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void write_shim_description(const stdfs::path& shim, std::string_view name_prefix, std::string_view name) {
    const std::string description =
        fmt::format("name={}{}\nversion=1.0.0\nauthor=ZARN\narchitectures=*\n", name_prefix, name);
    (void)platform::fs::write_file_atomically(shim / "library.properties", description);
}

std::string shim_library_name(std::string_view name) {
    std::string result(name);
    std::replace(result.begin(), result.end(), ' ', '_');
    return result;
}

bool is_compilable_source_file(const stdfs::path& path) {
    return extension_in(path, k_compilable_extensions);
}

bool is_skipped_shim_dir_name(std::string_view name) {
    if (name.starts_with('.')) {
        return true;
    }
    const std::string lower = text::to_ascii_lowercase(name);
    return std::find(k_skipped_dir_names.begin(), k_skipped_dir_names.end(), lower) !=
           k_skipped_dir_names.end();
}

bool library_has_file(const stdfs::path& folder, std::string_view name) {
    return platform::fs::disk::is_file(folder / name) || platform::fs::disk::is_file(folder / "src" / name);
}

// Anything that is not a folder counts as having no source. `limit` bounds how deep the walk goes,
// and it ends at the first compilable file.
bool dir_has_source_within_depth(const stdfs::path& folder, std::size_t limit) {
    if (!platform::fs::disk::is_folder(folder)) {
        return false;
    }
    bool found = false;
    platform::fs::walk_tree(folder, library_walk_rules(limit, DotFolders::walk),
                            [&](const platform::fs::EntryIdentity& entry) {
                                found = is_plain_file_entry(entry) && is_compilable_source_file(entry.path);
                                return found ? platform::fs::WalkStep::stop : library_walk_step(entry);
                            });
    return found;
}

// Hashes the source's path, then the relative path and kind of each entry that would be copied,
// plus the version of those that are not folders. Adding, removing or renaming an entry changes
// the key as well as editing one.
void ShimKey::copied_tree(const stdfs::path& source, const LeaveOut& leave_out) {
    add_text(path_key(source));
    for (const platform::fs::EntryIdentity& entry : library_copy_entries(source, leave_out)) {
        add_text(entry.relative_to(source.native()));
        m_hash.update_u64_le(static_cast<std::uint64_t>(entry.kind));
        // A folder's own version changes with any entry made in it; its copy changes only with the
        // entries copied, each of which is here.
        if (entry.kind != platform::fs::WalkKind::folder) {
            platform::fs::hash_version(m_hash, entry.version);
        }
    }
}

void ShimKey::read_file(const stdfs::path& file) {
    add_text(path_key(file));
    // Following a link gives the version of the file it leads to, so a change there is noticed
    // although the link stays the same.
    platform::fs::hash_version(m_hash, platform::fs::file_version(file, platform::fs::FinalLink::follow));
}

std::string ShimKey::finish() {
    // Sixteen hex digits keep 64 bits of the hash, which holds folder names short.
    return m_hash.finish_hex().substr(0, 16);
}

// The length goes in first so that neighbouring texts cannot run together: "ab" then "c" would
// otherwise hash the same as "a" then "bc".
void ShimKey::add_text(std::string_view text) {
    m_hash.update_u64_le(text.size());
    m_hash.update(text);
}

// Runs `build` on a fresh staging path and gives the result its final name only if `build` reports
// no error. Readers of `shim` therefore see either no folder or a finished one. A `build` callback
// must write below the path it is given, not to `shim`.
std::error_code build_shim_atomically(const stdfs::path& shim,
                                      const std::function<std::error_code(const stdfs::path&)>& build) {
    std::error_code error;
    stdfs::create_directories(shim.parent_path(), error);
    if (error) {
        return error;
    }
    const Result<uuid::Uuid> unique = uuid::random_uuid_v4();
    if (!unique) {
        return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    // Staging lies beside the shim so that the rename stays within one folder, and the random part
    // keeps builds running at the same time out of each other's files.
    const stdfs::path staging =
        shim.parent_path() / (".staging-" + uuid::to_simple_text(*unique) + "-" + shim.filename().native());
    error = build(staging);
    if (!error) {
        const platform::fs::SystemResult<void> moved = platform::fs::rename_no_replace(staging, shim);
        // A rename that fails while the shim exists means another build finished first. Its key is
        // the same, so its copy serves equally well and this counts as success.
        if (!moved && !platform::fs::disk::is_folder(shim)) {
            error = std::make_error_code(std::errc::io_error);
        }
    }
    std::error_code ignored;
    // Clears up after a failed build or a lost race. After a successful rename the path no longer
    // exists, and there is nothing to remove.
    stdfs::remove_all(staging, ignored);
    return error;
}

std::error_code copy_directory_recursive(const stdfs::path& source, const stdfs::path& destination) {
    return copy_library_tree(source, destination);
}

stdfs::path prepare_library_shim(const ShimSettings& settings, const stdfs::path& library,
                                 const std::optional<std::string>& header) {
    stdfs::path current = library;
    std::optional<stdfs::path> shim;
    // The order of the checks matters: a folder named "lib" is wrapped whole even if it has a
    // "src" inside. Of the rest, those without "src" may be old recursive libraries, and those
    // with one are searched for a nested header if a header was given.
    if (file_name_is(without_trailing_slash(current), "lib")) {
        shim = lib_folder_shim(settings, current);
    } else if (platform::fs::disk::is_folder(current) && !platform::fs::disk::is_folder(current / "src")) {
        shim = recursive_shim(settings, current);
    } else if (header && platform::fs::disk::is_folder(current / "src")) {
        shim = nested_header_shim(settings, current, *header);
    }
    return root_decision(settings, shim.value_or(current));
}

// Gives a copy without the sources meant for other processors, and how many files were left out.
// An empty result tells the caller to go on with `library` itself, as for an architecture other
// than AVR or a folder without the NeoPixel header.
std::optional<std::pair<stdfs::path, std::uint64_t>> apply_neopixel_arch_prune_shim(
    const ShimSettings& settings, const stdfs::path& library, std::string_view architecture) {
    if (text::to_ascii_lowercase(architecture) != "avr" ||
        !library_has_file(library, "Adafruit_NeoPixel.h")) {
        return std::nullopt;
    }
    const std::string name = shim_library_name(utf8_final_name(library).value_or("lib"));
    // The filter keeps the left-out sources out of the key too, so editing one of them does not
    // lead to a new copy.
    const stdfs::path shim =
        settings.shim_root / (name + "_archprune_" + copied_tree_key(library, is_pruned_neopixel_source));
    if (platform::fs::disk::is_folder(shim)) {
        // The count covers files left out during this call, so a reused copy reports 0.
        return std::pair{shim, std::uint64_t{0}};
    }
    std::uint64_t pruned = 0;
    const std::error_code error = build_shim_atomically(shim, [&](const stdfs::path& staging) {
        return copy_library_tree(library, staging, [&pruned](const platform::fs::EntryIdentity& entry) {
            const bool left_out = is_pruned_neopixel_source(entry);
            pruned += left_out ? 1 : 0;
            return left_out;
        });
    });
    if (error || pruned == 0) {
        return std::nullopt;
    }
    return std::pair{shim, pruned};
}

}  // namespace zarn::engine::libraries
