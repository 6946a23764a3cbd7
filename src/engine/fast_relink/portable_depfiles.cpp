/*
 * Goes through the build's compile database and rewrites the depfile beside each finished object
 * into its portable form. The new text is checked in full before the old file is replaced: its
 * target must be the row's own object and its dependencies must exist as plain files. The old
 * modification time is then put back. Rows without an object or a depfile are passed over, whereas
 * evidence that contradicts the row ends the run with an error. The result counts the depfiles
 * that were rewritten.
 */
#include "engine/fast_relink/portable_depfiles.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <variant>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/make_depfile.hpp"
#include "engine/build_services/relink_evidence.hpp"
#include "engine/fast_relink/build_file.hpp"
#include "engine/fast_relink/ccdb_argv.hpp"
#include "engine/sysroot/portable_ccache.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::fast_relink {

namespace fs = std::filesystem;

namespace {

// 16 << 20 is 16,777,216 bytes. The same bound applies to compile_commands.json.
constexpr std::size_t k_max_depfile_bytes = std::size_t{16} << 20;

Result<fs::path> canonical_or(const fs::path& path, const std::string& message) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (error) {
        return fail_with_cause(message, Error{error.message()});
    }
    return canonical;
}

// Proves the rewritten rule and puts it in place under the depfile's old modification time.
Result<bool> normalize_depfile(const fs::path& root, const CompileCommandEntry& row,
                               const fs::path& canonical_object, const fs::path& depfile) {
    // Taken before the replacement, which gives the file a new time. If this lookup fails, the
    // rewrite still goes ahead and the new time stays.
    struct stat before {};
    const bool dated = platform::fs::disk::look_following(depfile.c_str(), before) == 0;
    auto text = platform::fs::read_regular_file_bounded(depfile, k_max_depfile_bytes);
    if (!text || !text::is_valid_utf8(*text)) {
        return fail_with_cause("failed to read " + depfile.string(),
                               text ? Error{"stream did not contain valid UTF-8"} : text.error());
    }
    const sysroot::PortableDepfileResult rewritten = sysroot::make_depfile_portable(
        *text, path_text::path_to_text(root), text::trim_white_space(row.directory));
    if (const auto* failure = std::get_if<sysroot::PortableDepfileError>(&rewritten)) {
        return fail(failure->text());
    }
    // Neither an error nor a rewritten text means there is nothing to replace: the file stays
    // untouched and is not counted.
    const auto* portable = std::get_if<sysroot::PortableDepfile>(&rewritten);
    if (portable == nullptr) {
        return false;
    }
    // The checks from here on read the rewritten text, not the file, so a refusal leaves the old
    // depfile in place.
    const std::optional<std::string> target = build_services::parse_depfile_target(portable->text);
    if (!target) {
        return fail("normalized PortableFast depfile has no single target");
    }
    const fs::path canonical_target =
        ZARN_TRY(canonical_or(*target, "normalized PortableFast depfile target does not exist: " + *target));
    // Both sides are canonical, so a target spelled differently from the database's object still
    // matches when it is the same file.
    if (canonical_target != canonical_object) {
        return fail("normalized PortableFast depfile target does not match its CCDB object: " +
                    depfile.string());
    }
    // An empty list is refused explicitly because all_of is true for an empty range and would let
    // a rule without dependencies through.
    const std::vector<std::string> dependencies = build_services::parse_make_depfile(portable->text);
    if (dependencies.empty() || !std::ranges::all_of(dependencies, [](const std::string& dependency) {
            return platform::fs::disk::is_plain_file(dependency);
        })) {
        return fail("normalized PortableFast depfile contains missing or unsafe dependencies: " +
                    depfile.string());
    }
    // Replaced whole, so a reader sees the old rule or the new one, never half of either.
    if (auto written = replace_build_file(depfile, portable->text); !written) {
        return fail_with_cause("failed to rewrite " + depfile.string(), std::move(written).error());
    }
    if (dated) {
        if (auto kept = platform::fs::put_back_write_time(depfile, before.st_mtim); !kept) {
            return fail(kept.error().text());
        }
    }
    return true;
}

}  // namespace

// The first error ends the run and no count is returned, but depfiles already rewritten for
// earlier rows stay rewritten.
Result<std::size_t> normalize_portable_fast_depfiles(const fs::path& root, const fs::path& build_path) {
    const fs::path canonical_build = ZARN_TRY(
        canonical_or(build_path, "failed to canonicalize PortableFast build path: " + build_path.string()));
    const fs::path database = build_path / "compile_commands.json";
    const std::optional<std::string> text = build_services::read_text_file(database, k_max_depfile_bytes);
    if (!text) {
        return fail("failed to read " + database.string());
    }
    auto rows = read_compile_commands(*text);
    if (!rows) {
        return fail_with_cause("failed to parse " + database.string(), std::move(rows).error());
    }
    std::size_t count = 0;
    for (const CompileCommandEntry& row : *rows) {
        const std::optional<fs::path> object = build_services::ccdb_entry_output_path(row);
        // A row whose object is not there as a plain file has nothing to match a depfile against,
        // so it is skipped and not treated as an error.
        if (!object || !platform::fs::disk::is_plain_file(*object)) {
            continue;
        }
        const fs::path canonical_object = ZARN_TRY(
            canonical_or(*object, "failed to canonicalize PortableFast object: " + object->string()));
        // Tested on the canonical path, so an object reached through ".." or a link is judged by
        // where it really lies.
        if (!path_text::path_below(canonical_object, canonical_build)) {
            return fail("PortableFast object escapes the target build path: " + object->string());
        }
        const fs::path depfile = build_services::dependency_file_of(*object);
        // A missing depfile only skips the row, while something in its place that is not a plain
        // file ends the run.
        if (!platform::fs::disk::entry(depfile, platform::fs::disk::Links::own).exists()) {
            continue;
        }
        if (!platform::fs::disk::is_plain_file(depfile)) {
            return fail("PortableFast dependency evidence is not a regular file: " + depfile.string());
        }
        count += ZARN_TRY(normalize_depfile(root, row, canonical_object, depfile)) ? 1 : 0;
    }
    return count;
}

}  // namespace zarn::engine::fast_relink
