/*
 * Puts into words why the dependency evidence of a build folder does not hold, and gathers
 * evidence folders without duplicates. The validation works inwards from the base folder to the
 * compile database and then to each row with its source, object, dependency file and dependencies;
 * the first problem ends it. It has no result that means valid: when no check objects, a general
 * message comes back, so callers cannot read the text as proof of a particular defect.
 */
#include "engine/build_services/relink_evidence.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/make_depfile.hpp"
#include "engine/build_services/library_paths.hpp"
#include "engine/build_services/real_paths.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::build_services {

namespace fs = std::filesystem;

namespace {

std::string missing_name(const fs::path& path) {
    const std::optional<std::string> name = path_text::entry_name(path);
    return name && !name->empty() ? *name : "unknown";
}

// The first problem of one row, or none.
std::optional<std::string> row_problem(std::size_t index, const CompileCommandEntry& entry,
                                       const fs::path& base) {
    // The checks build on one another: the object path leads to the dependency file, and the
    // relative names in that file can be looked up only once the working folder is known.
    if (!platform::fs::disk::is_file(resolve_entry_path(entry))) {
        return fmt::format("entry {} source is missing ({})", index, entry.file);
    }
    const std::optional<fs::path> object = ccdb_entry_output_path(entry);
    if (!object) {
        return fmt::format("entry {} has no output object", index);
    }
    // The dependency file is held to the size limit of the compile database; one that is too large
    // or not valid UTF-8 is reported as missing too.
    const std::optional<std::string> depfile =
        read_text_file(dependency_file_of(*object), documents::k_compile_commands_max_bytes);
    if (!depfile) {
        return fmt::format("entry {} dependency file is missing ({})", index, entry.file);
    }
    const std::vector<std::string> dependencies = parse_make_depfile(*depfile);
    if (dependencies.empty()) {
        return fmt::format("entry {} dependency file parsed as empty ({})", index, entry.file);
    }
    const std::optional<fs::path> working = resolve_relative_to_base(entry.directory, base);
    if (!working) {
        return fmt::format("entry {} has no valid working directory", index);
    }
    for (const std::string& dependency : dependencies) {
        const fs::path path(dependency);
        // Relative names count from the row's working folder: ../src/a.h in /b/build is looked up
        // as /b/build/../src/a.h.
        if (!platform::fs::disk::is_file(path.is_absolute() ? path : *working / path)) {
            return fmt::format("entry {} ({}) references a missing dependency ({})", index, entry.file,
                               missing_name(path));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> read_text_file(const fs::path& path, std::size_t max_bytes) {
    Result<std::string> bytes = platform::fs::read_file_following_links_bounded(path, max_bytes);
    // A failed read and invalid UTF-8 give the same empty answer, so callers cannot tell them
    // apart.
    if (!bytes || !text::is_valid_utf8(*bytes)) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

fs::path dependency_file_of(const fs::path& object) {
    // Only the last extension is replaced, and the dot is supplied by the call: Blink.ino.cpp.o
    // becomes Blink.ino.cpp.d.
    return fs::path(object).replace_extension("d");
}

std::string validate_relink_dependency_base(const fs::path& build_folder, const fs::path& base) {
    const std::optional<fs::path> canonical_base = canonical_real_directory(base);
    if (!canonical_base) {
        return "dependency base is missing or not an ordinary directory";
    }
    const std::optional<std::string> text = read_text_file(
        build_folder / documents::k_compile_commands_file_name, documents::k_compile_commands_max_bytes);
    if (!text) {
        return "compile_commands.json is missing or unreadable";
    }
    const auto rows = documents::read_compile_database<CompileCommandEntry>(*text);
    if (!rows) {
        return "compile_commands.json is not valid JSON";
    }
    if (rows->empty()) {
        return "compile_commands.json has no entries";
    }
    for (std::size_t index = 0; index < rows->size(); ++index) {
        // Rows are numbered from zero in the messages, as in the array of the database.
        if (std::optional<std::string> problem = row_problem(index, (*rows)[index], *canonical_base)) {
            return std::move(*problem);
        }
    }
    // Reached only when every row passed.
    return "dependency evidence failed an unclassified validation";
}

Result<void> add_managed_evidence_dir(std::vector<fs::path>& directories, fs::path directory) {
    const std::optional<fs::path> canonical = canonicalize_real_dir_utf8(directory);
    if (!canonical) {
        return fail("managed evidence directory is unavailable: {}", path_text::path_to_text(directory));
    }
    // The new folder is compared in canonical form, so two spellings of it are listed once.
    // Folders already in the list are compared as they stand, so one put there by other means
    // matches only if it is canonical as well.
    const std::string key = path_text::to_forward_slash_path(*canonical);
    const bool listed = std::ranges::any_of(
        directories, [&](const fs::path& each) { return path_text::to_forward_slash_path(each) == key; });
    // A folder already listed is a success too, and the order of the list stays as it was.
    if (!listed) {
        directories.push_back(*canonical);
    }
    return {};
}

}  // namespace zarn::engine::build_services
