/*
 * Makes compilation-database rows for library sources that the existing rows do not compile, by
 * copying a row of a fitting language and swapping in the new source, object and include options.
 * The existing rows are scanned first for known sources and claimed objects; each library source
 * then passes through template choice, object naming, argument rewriting and a check of the
 * finished row. Template and result are both checked with their response files expanded, so a
 * hidden second source or output is found. The first failure ends the rewrite, so a caller gets
 * either the whole list or an error. A separate check looks for the object files once the rows
 * have been compiled.
 */
#include "engine/fast_relink/ccdb_rewrite.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/library_paths.hpp"
#include "engine/fast_relink/ccdb_synthesis.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::fast_relink {

namespace fs = std::filesystem;
using build_services::canonicalize_lenient;
using build_services::resolve_ccdb_path_token;

namespace {

std::string display(const fs::path& path) {
    return path_text::path_to_text(path);
}

// The extension without its dot, as written.
std::string written_extension(const fs::path& path) {
    std::string extension = path_text::path_to_text(path.extension());
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    return extension;
}

// Tells languages apart. Where .S and .s must differ, written_extension is used instead.
std::string lower_extension(const fs::path& path) {
    return text::to_ascii_lowercase(written_extension(path));
}

// Expects lowercase without the dot, so "CPP" would not match. Headers and .ino files are not
// listed, so they are neither collected from a library nor counted as inputs of a command.
bool is_compilable_extension(std::string_view lowered) {
    return lowered == "c" || lowered == "s" || lowered == "cc" || lowered == "cpp" || lowered == "cxx";
}

// White space goes first, since quotes can only be trimmed once they stand at the ends. The result
// is a view, so `token` must outlive it.
std::string_view stripped_token(std::string_view token) {
    return text::trim_byte(text::trim_byte(text::trim_white_space(token), '"'), '\'');
}

// The name used below "libraries": "/x/Alpha/src" gives "Alpha", while "/x/Gamma/Src" gives "Src"
// because the comparison is case-sensitive. Two roots may share a name; the object map then
// catches files that would collide.
std::string library_folder_name(const fs::path& root) {
    fs::path normal = root.lexically_normal();
    // A trailing slash, as in "/x/Alpha/", leaves an empty last component, and parent_path drops
    // just that.
    if (!normal.has_filename()) {
        normal = normal.parent_path();
    }
    const std::string name = normal.filename().string();
    return name == "src" || name == "lib" ? normal.parent_path().filename().string() : name;
}

// For root Alpha/src and source Alpha/src/sub/deeper/z.cpp this is "sub/deeper". Sources are
// listed below the canonical root, so the root is made canonical here too; otherwise a root
// reached through a link would not be a prefix of them. A source not below the root gives an empty
// path, which puts its object directly in the library's folder.
fs::path relative_source_folder(const fs::path& source, const fs::path& root) {
    const auto canonical_root = build_services::canonicalize_real_dir_utf8(root);
    const auto below = path_text::path_below(source.parent_path(), canonical_root.value_or(root));
    return below.value_or(fs::path());
}

// Canonicalizing needs an existing file, so a path that is gone gives nothing and its caller falls
// back on key_of.
std::optional<std::string> canonical_text(const fs::path& path) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    return error ? std::nullopt : std::optional(path_text::to_forward_slash_path(canonical));
}

// A key also for paths that do not exist, such as objects still to be built.
std::string key_of(const fs::path& path) {
    return path_text::to_forward_slash_path(path);
}

// The first existing row whose source extension serves as the template for `source`.
Result<const CompileCommandEntry*> choose_template(const fs::path& source,
                                                   const std::vector<CompileCommandEntry>& rows,
                                                   const CompileCommandEntry& sketch_row) {
    const std::string lowered = lower_extension(source);
    // Of the sources library_source_files lists, only cc, cpp and cxx get past this test, and they
    // compile the way the sketch does.
    if (lowered != "c" && lowered != "s") {
        return &sketch_row;
    }
    const std::string written = written_extension(source);
    for (const CompileCommandEntry& row : rows) {
        const fs::path row_source = build_services::resolve_entry_path(row);
        // C matches in any letter case, but assembly needs the same spelling: .S goes through the
        // preprocessor and .s does not, so a row for l.s is no template for p.S.
        if (lowered == "c" ? lower_extension(row_source) == "c" : written_extension(row_source) == written) {
            // Points into the caller's vector, which must stay unchanged while the template is in
            // use.
            return &row;
        }
    }
    if (lowered == "c") {
        return fail("Fast Relink requires a board-native C recipe for {}", display(source));
    }
    return fail("Fast Relink requires a board-native assembly recipe for {}", display(source));
}

// "avr-g++" becomes "avr-gcc" and "c++" becomes "cc". A driver with neither, such as the "avr-gcc"
// of a C row, stays as it is.
void retarget_c_family_driver(std::string& driver) {
    if (driver.find("g++") != std::string::npos) {
        driver = text::replace_all(std::move(driver), "g++", "gcc");
    } else if (driver.find("c++") != std::string::npos) {
        driver = text::replace_all(std::move(driver), "c++", "cc");
    }
}

// What the database claims already. The source sets are filled by the scan alone, while `objects`
// also takes each new row's object, so two new sources cannot share one either.
struct RewriteState {
    std::map<std::string, std::string> objects;  // object key -> source key
    // Canonical texts, so a source also counts as known when reached through a link. Missing
    // sources are not in here.
    std::set<std::string> known_sources;
    // The paths as the rows give them, which covers sources that cannot be canonicalized.
    std::set<std::string> known_source_keys;
    // The options of all library roots together; each new row gets the full list, so one library
    // can include another's headers.
    std::vector<std::string> include_tokens;
};

Result<RewriteState> scan_existing_rows(const std::vector<CompileCommandEntry>& rows,
                                        const std::vector<fs::path>& library_roots) {
    RewriteState state;
    for (const CompileCommandEntry& row : rows) {
        const fs::path source = build_services::resolve_entry_path(row);
        state.known_source_keys.insert(key_of(source));
        if (auto canonical = canonical_text(source)) {
            state.known_sources.insert(std::move(*canonical));
        }
        const auto output = build_services::ccdb_entry_output_path(row);
        // The source is recorded before this, so a row without a readable output still keeps its
        // source from being added again; it just claims no object.
        if (!output) {
            continue;
        }
        // emplace leaves an existing entry alone. A repeated row with the same source and object
        // is accepted, but two sources for one object are refused, as it would be unclear which of
        // them the object holds.
        const auto [stored, inserted] = state.objects.emplace(key_of(*output), canonicalize_lenient(source));
        if (!inserted && stored->second != canonicalize_lenient(source)) {
            return fail("existing CCDB maps multiple sources to one object path {}", display(*output));
        }
    }
    for (const fs::path& root : library_roots) {
        for (std::string& option : library_include_dirs(root)) {
            state.include_tokens.push_back(std::move(option));
        }
    }
    return state;
}

// `arguments` wins over `command`, which is split only when there are no arguments.
Result<std::vector<std::string>> template_arguments(const CompileCommandEntry& template_row,
                                                    const fs::path& source) {
    if (!template_row.arguments.empty()) {
        return template_row.arguments;
    }
    // Splitting "g++ -c a.cpp -o a.o > log" would hand ">" and "log" to the compiler as plain
    // arguments, so a command that needs a shell is refused.
    if (build_services::command_needs_shell(template_row.command)) {
        return fail("Fast Relink cannot safely rewrite a shell compiler command for {}", display(source));
    }
    return build_services::split_command_line(template_row.command);
}

}  // namespace

std::vector<fs::path> library_source_files(const fs::path& library_root) {
    const auto canonical = build_services::canonicalize_real_dir_utf8(library_root);
    // A folder that cannot be resolved counts as a library without sources, not as an error.
    if (!canonical) {
        return {};
    }
    std::vector<fs::path> files;
    const build_services::SourceLayout layout = build_services::read_source_layout(*canonical);
    for (const build_services::SourceWalk& walk : build_services::source_layout_walks(*canonical, layout)) {
        build_services::collect_files_within_root(*canonical, walk.folder, walk.level_limit,
                                                  build_services::DotFolders::skip, files);
    }
    std::erase_if(files,
                  [](const fs::path& file) { return !is_compilable_extension(lower_extension(file)); });
    // unique drops only neighbouring duplicates, so the sort has to come first. It also fixes the
    // order of the added rows.
    std::ranges::sort(files);
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

Result<std::vector<CompileCommandEntry>> rewrite_ccdb_for_fast_relink(
    const fs::path& build_folder, const std::vector<fs::path>& library_roots,
    const std::vector<CompileCommandEntry>& rows, const CompileCommandEntry& sketch_row,
    ObjectFolders folders) {
    RewriteState state = ZARN_TRY(scan_existing_rows(rows, library_roots));
    std::vector<CompileCommandEntry> added;
    for (const fs::path& root : library_roots) {
        for (const fs::path& source : library_source_files(root)) {
            // Chosen before any folder is made, so a missing recipe leaves no folder behind for
            // this source.
            const CompileCommandEntry* template_row = ZARN_TRY(choose_template(source, rows, sketch_row));
            const auto canonical = canonical_text(source);
            // Either match is enough: the plain path, or the canonical one for a source the
            // database names through a link.
            if (state.known_source_keys.contains(key_of(source)) ||
                (canonical && state.known_sources.contains(*canonical))) {
                continue;
            }
            const fs::path folder =
                build_folder / "libraries" / library_folder_name(root) / relative_source_folder(source, root);
            // Folders that exist already are no error. With `leave` the rows are worked out
            // without creating anything on disk.
            if (folders == ObjectFolders::create) {
                std::error_code error;
                fs::create_directories(folder, error);
                if (error) {
                    return fail("cannot create {}: {}", display(folder), error.message());
                }
            }
            // The source's extension stays in the name, so x.c and x.cpp become x.c.o and x.cpp.o
            // and do not collide.
            const fs::path object = folder / (source.filename().string() + ".o");
            const std::string source_key = canonicalize_lenient(source);
            // Claims the object before the row is built, against both the scanned rows and those
            // added so far.
            const auto [stored, inserted] = state.objects.emplace(key_of(object), source_key);
            if (!inserted) {
                // The same source met again, as when a library is listed twice. The known-source
                // sets do not hold added rows, so it is caught here.
                if (stored->second == source_key) {
                    continue;
                }
                return fail("Fast Relink object-path collision: {} and {} both map to {}", stored->second,
                            source_key, display(object));
            }
            std::vector<std::string> arguments = ZARN_TRY(template_arguments(*template_row, source));
            arguments = ZARN_TRY(validate_fast_relink_base_command(std::move(arguments), *template_row,
                                                                   source, object, state.include_tokens,
                                                                   written_extension(source)));
            // The template's directory is kept because its relative arguments are resolved against
            // it. `command` stays empty, as `arguments` carries the whole call.
            CompileCommandEntry row{template_row->directory, std::move(arguments), "",
                                    to_command_line_path(source), to_command_line_path(object)};
            // Checked before it is appended, so a row that fails never reaches the list.
            ZARN_TRY(verify_synthesized_relink_command(row, source, object));
            added.push_back(std::move(row));
        }
    }
    return added;
}

Result<std::vector<std::string>> validate_fast_relink_base_command(
    std::vector<std::string> arguments, const CompileCommandEntry& template_row, const fs::path& source,
    const fs::path& object, const std::vector<std::string>& include_tokens, std::string_view extension) {
    if (arguments.empty()) {
        return fail("Fast Relink cannot rewrite an empty compiler command for {}", display(source));
    }
    const fs::path template_source = build_services::resolve_entry_path(template_row);
    const std::string proven = canonicalize_lenient(template_source);
    std::vector<std::size_t> source_positions;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        // Compares resolved paths, not texts, so a relative and an absolute spelling of the source
        // both count. With two matches it would be unclear which to replace, and with none there
        // is nothing to replace.
        if (resolve_ccdb_path_token(arguments[index], template_row.directory) == proven) {
            source_positions.push_back(index);
        }
    }
    if (source_positions.size() != 1) {
        return fail("Fast Relink cannot prove the source argument to replace for {} (matches={})",
                    display(source), source_positions.size());
    }
    const std::vector<std::size_t> outputs = build_services::output_option_positions(arguments);
    if (outputs.size() != 1) {
        return fail("Fast Relink cannot prove the -o output to replace for {} (matches={})", display(source),
                    outputs.size());
    }
    const auto template_object = build_services::ccdb_entry_output_path(template_row);
    if (!template_object) {
        return fail("Fast Relink base command has no provable object before response-file validation");
    }
    // Only direct tokens are replaced below, so a source or "-o" hidden in a response file would
    // survive into the new row. The template has to pass with its response files expanded first.
    ZARN_TRY(verify_expanded_relink_command(template_row, template_source, *template_object));
    const std::string source_text = to_command_line_path(source);
    // Both replacements come before the insertion, which would shift the positions. With the
    // source at 9 and "-o" at 10, the object goes to 11; two include options then take 9 and 10
    // and move the source to 11.
    arguments[source_positions.front()] = source_text;
    arguments[outputs.front() + 1] = to_command_line_path(object);
    arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(source_positions.front()),
                     include_tokens.begin(), include_tokens.end());
    const std::string lowered = text::to_ascii_lowercase(extension);
    // C++ rows end here, since their template is a C++ command already.
    if (lowered != "c" && lowered != "s") {
        return arguments;
    }
    retarget_c_family_driver(arguments.front());
    std::erase_if(arguments,
                  [](const std::string& flag) { return !build_services::keep_c_compatible_flag(flag); });
    // The insertion moved the source and the filter may have moved it again, so its old index is
    // stale and it is looked up by text.
    const auto position = std::ranges::find(arguments, source_text);
    if (position == arguments.end()) {
        return fail("rewritten source argument disappeared");
    }
    // Decided by the extension as written, because the lowercase form no longer tells .S from .s.
    const std::string_view language =
        lowered == "c" ? "c" : (extension.starts_with('S') ? "assembler-with-cpp" : "assembler");
    // The compiler applies "-x" to the inputs after it and the last one wins, so standing directly
    // before the source it overrides a "-x" copied from the template.
    arguments.insert(position, {"-x", std::string(language)});
    return arguments;
}

// Looks at the row's own tokens first, then hands over to verify_expanded_relink_command for what
// its response files add.
Result<void> verify_synthesized_relink_command(const CompileCommandEntry& row, const fs::path& source,
                                               const fs::path& object) {
    const std::string expected = canonicalize_lenient(source);
    const auto named = std::ranges::count_if(
        build_services::ccdb_entry_arguments(row),
        [&](const std::string& token) { return resolve_ccdb_path_token(token, row.directory) == expected; });
    if (named != 1) {
        return fail(
            "Fast Relink synthesized command does not contain exactly one proven source argument for {}",
            display(source));
    }
    const auto output = build_services::ccdb_entry_output_path(row);
    if (!output) {
        return fail("Fast Relink synthesized command has no provable -o output for {}", display(source));
    }
    // Both sides are canonicalized, so two spellings of one path agree.
    if (canonicalize_lenient(*output) != canonicalize_lenient(object)) {
        return fail("Fast Relink synthesized command targets the wrong object for {}: expected {}, got {}",
                    display(source), display(object), display(*output));
    }
    return verify_expanded_relink_command(row, source, object);
}

Result<void> verify_expanded_relink_command(const CompileCommandEntry& row, const fs::path& source,
                                            const fs::path& object) {
    const auto expanded = ccdb_entry_argv(row);
    if (!expanded) {
        return fail("Fast Relink response-file evidence is not reproducible for {}: {}", display(source),
                    expanded.error().message);
    }
    const std::string expected = canonicalize_lenient(source);
    std::vector<std::string> inputs;
    for (const std::string& token : expanded->argv) {
        const std::string_view stripped = stripped_token(token);
        // Skips options, remaining "@" tokens and names without a source extension; "x.cpp.o" ends
        // in .o and is no input. Quotes are stripped only for this test, and the token itself is
        // resolved below.
        if (stripped.empty() || stripped.starts_with('@') || stripped.starts_with('-') ||
            !is_compilable_extension(lower_extension(fs::path(std::string(stripped))))) {
            continue;
        }
        if (auto resolved = resolve_ccdb_path_token(token, row.directory)) {
            inputs.push_back(std::move(*resolved));
        }
    }
    // A second source fails the check even when the expected one is among them.
    if (inputs.size() != 1 || inputs.front() != expected) {
        return fail(
            "Fast Relink expanded command does not contain exactly one proven source argument for {} "
            "(source_inputs={})",
            display(source), inputs.size());
    }
    // Counted before the path is read, since the lookup below yields a single output and would not
    // show a second.
    const std::size_t outputs = build_services::output_option_positions(expanded->argv).size();
    if (outputs != 1) {
        return fail("Fast Relink expanded command does not contain exactly one -o output for {} (matches={})",
                    display(source), outputs);
    }
    const auto output = build_services::find_output_argument(expanded->argv, row.directory);
    if (!output) {
        return fail("expanded Fast Relink command has no provable output path");
    }
    if (canonicalize_lenient(*output) != canonicalize_lenient(object)) {
        return fail("Fast Relink expanded command targets the wrong object for {}: expected {}, got {}",
                    display(source), display(object), display(*output));
    }
    return {};
}

Result<void> verify_compiled_dependency_objects(const std::vector<CompileCommandEntry>& rows) {
    for (const CompileCommandEntry& row : rows) {
        const auto output = build_services::ccdb_entry_output_path(row);
        if (!output) {
            return fail("compiled dependency entry has no provable -o object: {}", row.file);
        }
        // Links are not followed, so a link or a folder at the object's path does not count as a
        // compiled object.
        const auto status = platform::fs::stat_no_follow(*output);
        if (!status || !S_ISREG(status->st_mode)) {
            return fail(
                "dependency compiler reported success but expected regular object is missing: {} (source {})",
                display(*output), row.file);
        }
    }
    return {};
}

}  // namespace zarn::engine::fast_relink
