/*
 * Takes a snapshot of the response files that a build folder's compile database names and stores
 * it as a JSON manifest. The build folder is made canonical first, because containment checks and
 * relative names are measured against that path. Rows become arguments, arguments starting with
 * "@" become paths, and paths that resolve to regular files below the root become entries with
 * length, digest and write time. The finished text goes to a temporary file that is then moved
 * over the manifest, so bad input is refused before an earlier manifest is touched.
 */
#include "engine/prebuild_restore/manifest_writer/manifest_writer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "base/json/codec.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/documents/compile_database.hpp"
#include "engine/documents/prebuild_restore_manifest.hpp"
#include "engine/prebuild_restore/guard_support/guard_files.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::engine::prebuild_restore {

namespace fs = std::filesystem;
using documents::CcdbResponseEntry;
using documents::PrebuildRestoreEntry;
using documents::PrebuildRestoreManifest;

namespace {

constexpr std::size_t k_command_max_bytes = 262'144;
constexpr std::size_t k_ccdb_max_rows = 8192;

// Gives 0, 1, 2 and so on, a different number for each call in this process, even when several
// threads ask at once.
std::uint64_t next_temp_counter() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1);
}

// Resolves links and dot components, which needs the path to exist; a folder that is not there
// comes back as an error naming the path.
Result<fs::path> canonical_path(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (error) {
        return fail("{}: {}", path.string(), error.message());
    }
    return canonical;
}

// The part below the root as manifest text, when every component is an ordinary UTF-8 name.
std::optional<std::string> recordable_relative_text(const fs::path& canonical, const fs::path& root) {
    const auto below = path_text::path_below(canonical, root);
    // The restore side applies is_ordinary_relative_path to its entries as well, so a name it
    // would refuse is left out here. UTF-8 is required because the name becomes JSON text.
    if (!below || !text::is_valid_utf8(below->native()) || !is_ordinary_relative_path(below->native())) {
        return std::nullopt;
    }
    return below->generic_string();
}

// A non-empty argument list wins and the command text is then ignored: arguments ["gcc"] beside
// the command "gcc @never.rsp" names no response file.
std::vector<std::string> row_arguments(const CcdbResponseEntry& row) {
    return row.arguments.empty() ? split_ccdb_command(row.command) : row.arguments;
}

// The file a "@..." argument names, relative to the row's folder unless absolute.
std::optional<fs::path> response_file_argument(std::string_view argument, std::string_view directory) {
    if (!argument.starts_with('@')) {
        return std::nullopt;
    }
    // White space goes first, then double quotes, then single quotes, so @"a.rsp" and @'a.rsp'
    // both give a.rsp. A lone "@" or "@ " ends up empty and names nothing.
    std::string_view name = text::trim_white_space(argument.substr(1));
    name = text::trim_byte(text::trim_byte(name, '"'), '\'');
    if (name.empty()) {
        return std::nullopt;
    }
    const fs::path path(name);
    // With a blank directory a relative path stays relative, and the caller's fs::canonical
    // resolves it against the working directory of the process.
    if (path.is_absolute() || text::trim_white_space(directory).empty()) {
        return path;
    }
    return fs::path(directory) / path;
}

// Response files under the root, keyed by their text below it (case kept: Linux names differ by case).
Result<std::map<std::string, fs::path>> collect_response_files(const fs::path& root) {
    std::map<std::string, fs::path> files;
    const fs::path ccdb = root / documents::k_compile_commands_file_name;
    struct stat status {};
    // A database that cannot be looked up counts as no response files. Once it is found, failing
    // to read or parse it is an error instead.
    if (platform::fs::disk::look_following(ccdb.c_str(), status) != 0) {
        return files;
    }
    auto bytes = read_bounded_regular_file(ccdb, documents::k_compile_commands_max_bytes);
    if (!bytes) {
        return fail_with_cause(fmt::format("read response-file CCDB {}", ccdb.string()), bytes.error());
    }
    auto rows = documents::read_compile_database_bytes<CcdbResponseEntry>(*bytes);
    if (!rows) {
        return fail_with_cause(fmt::format("parse response-file CCDB {}", ccdb.string()), rows.error());
    }
    // Exactly 8192 rows pass; one more fails the whole snapshot instead of cutting it short.
    if (rows->size() > k_ccdb_max_rows) {
        return fail("response-file CCDB exceeds entry limit");
    }
    for (const CcdbResponseEntry& row : *rows) {
        for (const std::string& argument : row_arguments(row)) {
            const auto named = response_file_argument(argument, row.directory);
            if (!named) {
                continue;
            }
            std::error_code error;
            // Canonical paths give different spellings one key: a.rsp, ./a.rsp and sub/../a.rsp
            // meet in a single entry, and a link is recorded under its target's name. An argument
            // that does not resolve to a regular file is skipped, since it must not stop the
            // manifest.
            const fs::path canonical = fs::canonical(*named, error);
            if (error || !platform::fs::disk::is_file(canonical, platform::fs::disk::Links::own)) {
                continue;
            }
            auto key = recordable_relative_text(canonical, root);
            if (!key) {
                continue;
            }
            files.insert_or_assign(std::move(*key), canonical);
            // Checked after the insertion, so naming a known file again does not count, and a map
            // holding exactly the limit passes.
            if (files.size() > k_manifest_max_entries) {
                return fail("response-file snapshot exceeds entry limit");
            }
        }
    }
    return files;
}

// Turns the collected paths into entries. An oversized file is dropped on its own, while a failed
// lookup, a total over the limit or a time before 1970 ends the snapshot with an error.
Result<std::vector<PrebuildRestoreEntry>> snapshot_entries(const fs::path& root) {
    std::vector<PrebuildRestoreEntry> entries;
    std::uint64_t total = 0;
    for (const auto& [key, path] : ZARN_TRY(collect_response_files(root))) {
        struct stat status {};
        if (platform::fs::disk::look_following(path.c_str(), status) != 0) {
            return fail("{}: {}", path.string(), platform::fs::SystemError{errno}.text());
        }
        const auto length = static_cast<std::uint64_t>(status.st_size);
        // Comes before the sum, so an oversized file does not use up the shared byte budget.
        if (length > k_response_file_max_bytes) {
            continue;
        }
        // A wrapped sum could look small; pinning it to the maximum makes the next comparison
        // refuse it.
        if (__builtin_add_overflow(total, length, &total)) {
            total = std::numeric_limits<std::uint64_t>::max();
        }
        if (total > k_response_files_max_total_bytes) {
            return fail("response-file snapshot exceeds total byte limit");
        }
        // The manifest keeps seconds unsigned, where -1 would turn into a huge future time.
        if (status.st_mtim.tv_sec < 0) {
            return fail("response-file timestamp predates Unix epoch: {}", path.string());
        }
        const auto below = path_text::path_below(path, root);
        if (!below) {
            return fail("response file escaped canonical build root");
        }
        entries.push_back(PrebuildRestoreEntry{
            .relative_path = below->generic_string(),
            .length = length,
            .sha256 = ZARN_TRY(bounded_file_sha256_hex(path)),
            .modified_secs = static_cast<std::uint64_t>(status.st_mtim.tv_sec),
            .modified_nanos = static_cast<std::uint32_t>(status.st_mtim.tv_nsec),
        });
    }
    // Orders entries by their path text, so the order of rows in the database does not show in the
    // manifest.
    std::ranges::stable_sort(entries, {}, &PrebuildRestoreEntry::relative_path);
    return entries;
}

Result<void> replace_manifest(const fs::path& manifest_path, std::string_view text, std::uint64_t created) {
    const fs::path folder = manifest_path.parent_path();
    // Process id, creation time and counter keep names apart, as in
    // .prebuild-restore-4242-1700000000000-0.tmp. The file lies in the manifest's own folder,
    // which keeps the move within one directory.
    const std::string name =
        fmt::format(".prebuild-restore-{}-{}-{}.tmp", ::getpid(), created, next_temp_counter());
    auto temp = platform::fs::TempFile::create(folder, name, 0644);
    if (!temp) {
        return fail("{}: {}", (folder / name).string(), temp.error().text());
    }
    // The full text must be written before the move, or a reader could meet a partial manifest
    // under the final name.
    if (auto written = platform::fs::write_all(temp->file(), text); !written) {
        return fail("{}: {}", temp->path().string(), written.error().text());
    }
    // Dropping the temporary file on any failure below removes it.
    if (auto moved =
            temp->move_into_place(manifest_path.filename().native(), platform::fs::ExistingFile::replace);
        !moved) {
        return fail("{}: {}", manifest_path.string(), moved.error().text());
    }
    return {};
}

}  // namespace

std::vector<std::string> split_ccdb_command(std::string_view command) {
    // The explicit length 3 keeps the NUL in the search set; without it the literal would end at
    // its first byte and the set would be empty.
    if (command.size() > k_command_max_bytes ||
        command.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
        return {};
    }
    std::vector<std::string> arguments;
    std::string current;
    char quote = '\0';
    for (std::size_t offset = 0; offset < command.size();) {
        // Steps by whole characters so that wide spaces such as U+3000 separate too. Bytes that do
        // not decode are not separators and are copied as they are.
        const text::Utf8Step step = text::decode_utf8(command, offset);
        const std::string_view character = command.substr(offset, step.length);
        offset += step.length;
        // Inside quotes, white space and the other quote character are ordinary text. A quote may
        // open in mid-word: a"b c"d gives the single argument ab cd.
        if (quote != '\0') {
            if (character.size() == 1 && character[0] == quote) {
                quote = '\0';
            } else {
                current.append(character);
            }
        } else if (character == "\"" || character == "'") {
            quote = character[0];
        } else if (step.valid && text::is_unicode_white_space(step.code_point)) {
            // Empty pieces are dropped, so runs of spaces and a bare "" add no argument.
            if (!current.empty()) {
                arguments.push_back(std::move(current));
                // A moved-from string has unspecified content, so it is cleared before the next
                // argument starts.
                current.clear();
            }
        } else {
            current.append(character);
        }
    }
    if (quote != '\0') {
        return {};
    }
    if (!current.empty()) {
        arguments.push_back(std::move(current));
    }
    return arguments;
}

Result<std::size_t> write_prebuild_restore_manifest(const fs::path& manifest_path, const fs::path& build_path,
                                                    const fqbn::BoardTarget& board,
                                                    std::string_view build_signature) {
    auto root = canonical_path(build_path);
    if (!root) {
        return fail_with_cause(fmt::format("canonicalize prebuild guard root {}", build_path.string()),
                               root.error());
    }
    // The root is stored as JSON text, and the restore side compares it with the canonical path it
    // finds, so it has to survive the round trip.
    if (!text::is_valid_utf8(root->native())) {
        return fail("prebuild guard root is not valid Unicode");
    }
    PrebuildRestoreManifest manifest;
    manifest.schema_version = k_manifest_schema_version;
    manifest.canonical_build_path = root->native();
    manifest.entries = ZARN_TRY(snapshot_entries(*root));
    // Taken after the snapshot, so time spent hashing does not shorten the lifetime. If the clock
    // gives no value, creation is recorded as 0.
    manifest.created_unix_ms = unix_millis_now().value_or(0);
    // An expiry past the 64-bit range is held at the maximum, as a wrapped one would lie before
    // the creation time and be refused.
    if (__builtin_add_overflow(manifest.created_unix_ms, k_manifest_lifetime_ms, &manifest.expires_unix_ms)) {
        manifest.expires_unix_ms = std::numeric_limits<std::uint64_t>::max();
    }
    manifest.fqbn = board.text();
    // Checked before the folder is created, so a refused signature leaves the disk as it was.
    manifest.build_signature = ZARN_TRY(validate_guard_text(build_signature, "build signature"));

    const fs::path folder = manifest_path.parent_path();
    // A bare file name has an empty parent and is refused here.
    if (folder.empty()) {
        return fail("manifest path has no parent");
    }
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return fail("{}: {}", folder.string(), error.message());
    }
    const std::string text = json::serialize(manifest);
    // The restore side reads with this same bound, so a longer manifest could be written but not
    // read back.
    if (text.size() > k_manifest_max_bytes) {
        return fail("prebuild restore manifest exceeds byte limit");
    }
    ZARN_TRY(replace_manifest(manifest_path, text, manifest.created_unix_ms));
    return manifest.entries.size();
}

}  // namespace zarn::engine::prebuild_restore
