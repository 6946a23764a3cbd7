/*
 * Walks the rows of a build folder's compile database and reruns the compiler for objects that
 * still lack a dependency file. run_dependency_probe drives the loop: read_rows loads the
 * database, checked_object vets the object path, and probe_row runs the command and commits the
 * rule. One ResolvedFolders cache serves the rows of a call. The first error ends the walk, and
 * since existing rules are skipped, a later call carries on from the rules already committed.
 */
#include "engine/pipeline/dependency_evidence/dependency_probe.hpp"

#include <sys/stat.h>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/make_depfile.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/build_services/relink_evidence.hpp"
#include "engine/documents/compile_database.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::pipeline {

namespace fs = std::filesystem;
using documents::CompileCommandEntry;

namespace {

// Removes the probe's temporary rule however the probe ends.
class ProbeOutput {
public:
    explicit ProbeOutput(fs::path path) : m_path(std::move(path)) {}
    ProbeOutput(const ProbeOutput&) = delete;
    ProbeOutput& operator=(const ProbeOutput&) = delete;
    ~ProbeOutput() {
        // The error_code overload keeps the destructor from throwing; a probe that never wrote its
        // rule leaves nothing to remove, which is fine too.
        std::error_code ignored;
        fs::remove(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Expects a status taken without following links, so a symbolic link counts as not regular even
// when it points at an ordinary file.
bool is_regular(const struct stat& status) {
    return S_ISREG(status.st_mode);
}

Result<std::vector<CompileCommandEntry>> read_rows(const fs::path& build_folder) {
    const fs::path database = build_folder / documents::k_compile_commands_file_name;
    const std::string text =
        ZARN_TRY(platform::fs::read_regular_file_bounded(database, documents::k_compile_commands_max_bytes));
    std::vector<CompileCommandEntry> rows =
        ZARN_TRY(documents::read_compile_database<CompileCommandEntry>(text));
    // Zero rows would otherwise end as 0 files created, the same answer as for a build whose
    // evidence is complete.
    if (rows.empty()) {
        return fail("dependency probe compilation database is empty");
    }
    return rows;
}

// The folders of a build's objects as they resolve, each resolved once: a build's rows put their objects
// in a handful of folders.
class ResolvedFolders {
public:
    explicit ResolvedFolders(fs::path canonical_build) : m_build(std::move(canonical_build)) {}

    // Whether `object`, not a link itself, lies inside the build folder once its folder is resolved.
    bool inside(const fs::path& object) {
        // Such a path names a folder, not a file in one, so judging its parent would mislead: the
        // parent of `build/..` is the build folder, yet the path leads out of it.
        const fs::path name = object.filename();
        if (name.empty() || name == "." || name == "..") {
            return false;
        }
        // The key is the parent as the row spells it, so two spellings of one folder take two
        // entries. The placeholder false is replaced on first sight.
        auto [found, added] = m_inside_of.try_emplace(object.parent_path().native(), false);
        if (added) {
            std::error_code error;
            // weakly_canonical resolves links in the part that exists and accepts a missing tail,
            // such as an object folder that was never created. A resolution error counts as
            // outside.
            const fs::path folder = fs::weakly_canonical(object.parent_path(), error);
            found->second = !error && path_text::is_same_or_below(folder, m_build);
        }
        return found->second;
    }

private:
    fs::path m_build;
    std::unordered_map<std::string, bool> m_inside_of;
};

// The row's object: inside the build folder, and an ordinary file unless it was never written here (a
// Core the Arduino CLI took from its own cache leaves only its archive, yet its rows still describe
// what the build read).
Result<fs::path> checked_object(const CompileCommandEntry& row, ResolvedFolders& folders) {
    const std::optional<fs::path> object = build_services::ccdb_entry_output_path(row);
    if (!object) {
        return fail("dependency probe expected a regular compiler object: {}", row.file);
    }
    // A failed stat is let through, which is how a never written object passes. The link itself is
    // examined because the folder check below resolves just the parent and would not notice a
    // final link leading out of the build.
    if (const Result<struct stat> status = platform::fs::stat_no_follow(*object);
        status && !is_regular(*status)) {
        return fail("dependency probe expected a regular compiler object: {}", object->string());
    }
    if (!folders.inside(*object)) {
        return fail("dependency probe object escapes the target build path: {}", object->string());
    }
    return *object;
}

Result<void> probe_row(const CompileCommandEntry& row, const fs::path& object, const fs::path& depfile,
                       const build_services::BuildContext& context,
                       const std::map<std::string, std::string>& environment) {
    std::error_code error;
    fs::create_directories(depfile.parent_path(), error);
    if (error) {
        return fail("dependency probe cannot create the folder of {}: {}", depfile.string(), error.message());
    }
    // Declared before the compiler can write the rule, so that each later return, failed or not,
    // removes the temporary file.
    const ProbeOutput output(ZARN_TRY(build_services::dependency_probe_temp_path(depfile)));
    const std::vector<std::string> arguments =
        ZARN_TRY(build_services::check_dependency_probe_command(row, output.path(), object));
    auto command =
        platform::process::make_command(arguments.front(), {arguments.begin() + 1, arguments.end()});
    if (!row.directory.empty()) {
        command.working_directory = fs::path(row.directory);
    }
    for (const auto& [name, value] : environment) {
        command.environment.push_back({name, value});
    }
    const auto run = build_services::run_managed_subprocess(command, context);
    if (!run) {
        return fail("{}", run.error().message);
    }
    if (run->status != 0) {
        return fail("dependency probe failed for {}: {}", row.file, run->stderr_bytes);
    }
    const Result<std::string> rule =
        platform::fs::read_regular_file_bounded(output.path(), documents::k_compile_commands_max_bytes);
    if (!rule) {
        return fail("dependency probe produced invalid evidence (0 bytes): {}", depfile.string());
    }
    // A zero exit status is not enough: the rule must also parse to at least one entry, or it is
    // refused.
    if (build_services::parse_make_depfile(*rule).empty()) {
        if (rule->empty()) {
            return fail("dependency probe produced an empty dependency graph for {}", row.file);
        }
        return fail("dependency probe produced invalid evidence ({} bytes): {}", rule->size(),
                    depfile.string());
    }
    // The caller takes an existing regular depfile as done without reading it, so a half-written
    // one would be kept. Hence the atomic write, made after the checks have passed.
    return platform::fs::write_file_atomically(depfile, *rule);
}

}  // namespace

Result<std::uint64_t> run_dependency_probe(const fs::path& build_folder,
                                           const build_services::BuildContext& context,
                                           const std::map<std::string, std::string>& environment) {
    const std::vector<CompileCommandEntry> rows = ZARN_TRY(read_rows(build_folder));
    std::error_code error;
    // The containment test compares this with resolved object folders; a build path still holding
    // a link would make its own objects look outside.
    const fs::path canonical_build = fs::canonical(build_folder, error);
    if (error) {
        return fail("dependency probe build path is unavailable: {}", build_folder.string());
    }
    ResolvedFolders folders(canonical_build);
    std::uint64_t created = 0;
    for (const CompileCommandEntry& row : rows) {
        ZARN_TRY(build_services::check_build_canceled(context));
        // Comes before the depfile lookup, so a bad object fails the call even when its rule
        // already exists.
        const fs::path object = ZARN_TRY(checked_object(row, folders));
        const fs::path depfile = build_services::dependency_file_of(object);
        // A second row for the same object finds the rule the first one committed and is skipped,
        // so the file is counted once.
        if (const Result<struct stat> status = platform::fs::stat_no_follow(depfile); status) {
            if (!is_regular(*status)) {
                return fail("dependency evidence is not a regular file: {}", depfile.string());
            }
            continue;
        }
        ZARN_TRY(probe_row(row, object, depfile, context, environment));
        ++created;
    }
    return created;
}

}  // namespace zarn::engine::pipeline
