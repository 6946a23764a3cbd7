/*
 * Turns a retained compile_commands.json into the rows for a new set of library roots. The reader
 * loads the database and the manifest, derives the retained library roots, has the single sketch
 * row rewritten, filters the other rows and appends those synthesised for the admitted libraries.
 * The rewrite and the filter share one path test, which works on canonical paths, component by
 * component. The order matters: the retained roots must be known before the sketch row is
 * rewritten, and the filtered rows must be complete before new ones are derived from them.
 */
#include "engine/pipeline/graph_transition/next_dependency_graph.hpp"

#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "base/text/utf8.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/library_root_probes.hpp"
#include "engine/fast_relink/ccdb_argv.hpp"
#include "engine/fast_relink/ccdb_rewrite.hpp"
#include "engine/fast_relink/ccdb_synthesis.hpp"
#include "engine/native_relink/avr/manifest_commit.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::pipeline::graph_transition {

namespace {

namespace fs = std::filesystem;

// Upper limit for reading the retained database, 16,777,216 bytes; a failed read ends the
// transition with an error.
constexpr std::size_t k_retained_ccdb_max_bytes = 16 * 1024 * 1024;

// A path that cannot be resolved, for instance because its library folder was deleted, is used as
// given and can then match only by its spelling.
fs::path canonical_or_same(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

// Comparing whole components keeps libs/Wire2 from counting as below libs/Wire, which a text
// prefix test would accept. A path equal to the root counts as within it.
bool starts_with_components(const fs::path& path, const fs::path& root) {
    auto part = path.begin();
    for (const fs::path& component : root) {
        if (part == path.end() || *part != component) {
            return false;
        }
        ++part;
    }
    return true;
}

// Removes every leading and trailing quote, not just one pair, so text made only of quotes becomes
// empty.
std::string unquoted(std::string_view text) {
    while (text.starts_with('"')) {
        text.remove_prefix(1);
    }
    while (text.ends_with('"')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// A relative path in a row is meant from that row's directory, not from the directory of this
// process. Without a directory in the row, the path is left unchanged.
fs::path against(const std::string& directory, const fs::path& path) {
    return path.is_relative() && !text::trim_white_space(directory).empty() ? fs::path(directory) / path
                                                                            : path;
}

// The arguments without the include options into a removal root; an option elsewhere stays.
std::vector<std::string> without_library_includes(const CompileCommandEntry& row,
                                                  const std::vector<fs::path>& removal_roots) {
    const std::vector<std::string>& arguments = row.arguments;
    std::vector<std::string> kept;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // The path may follow as an argument of its own. Both must go together, since a path left
        // behind without its -I would be read as an input file. A -I at the very end has no path
        // and is kept.
        if (argument == "-I" && index + 1 < arguments.size()) {
            if (path_within_any_root(against(row.directory, unquoted(arguments[index + 1])), removal_roots)) {
                ++index;
                continue;
            }
        } else if (argument.size() > 2 && argument.starts_with("-I")) {
            const std::string path = unquoted(std::string_view(argument).substr(2));
            // The joined form is one argument. With the removal root /libs/Old, -I/libs/Old/src is
            // dropped and -I/core stays; an option whose path is empty after unquoting stays too.
            if (!path.empty() && path_within_any_root(against(row.directory, path), removal_roots)) {
                continue;
            }
        }
        kept.push_back(argument);
    }
    return kept;
}

// The retained library roots: the manifest's, then the library of every retained row, by path text.
std::vector<fs::path> retained_library_roots(const documents::NativeRelinkManifest& previous,
                                             const std::vector<CompileCommandEntry>& rows) {
    // Keying by path text merges a root found in both sources into one entry, and the map's order
    // gives the sorted result.
    std::map<std::string, fs::path> roots;
    for (const auto& root : previous.library_roots) {
        roots.insert_or_assign(fs::path(root.canonical_path).generic_string(), fs::path(root.canonical_path));
    }
    // Rows add libraries that the manifest does not list; a row whose file belongs to no library
    // adds nothing.
    for (const CompileCommandEntry& row : rows) {
        if (auto root = build_services::library_parent_kind(build_services::resolve_entry_path(row))) {
            roots.insert_or_assign(root->generic_string(), *root);
        }
    }
    std::vector<fs::path> ordered;
    for (auto& [key, root] : roots) {
        ordered.push_back(std::move(root));
    }
    return ordered;
}

}  // namespace

// Both sides are resolved first, so a link or a ".." in either spelling does not prevent a match.
// With an empty list of roots the answer is false.
bool path_within_any_root(const fs::path& path, const std::vector<fs::path>& roots) {
    const fs::path canonical = canonical_or_same(path);
    for (const fs::path& root : roots) {
        if (starts_with_components(canonical, canonical_or_same(root))) {
            return true;
        }
    }
    return false;
}

Result<CompileCommandEntry> build_graph_transition_sketch_entry(const CompileCommandEntry& sketch_row,
                                                                const std::vector<fs::path>& retained_roots,
                                                                const std::vector<fs::path>& admitted_roots) {
    // The rewrite edits the argument list and leaves the command text empty, so a row that carries
    // a command string is refused instead of losing it.
    if (sketch_row.arguments.empty() || !text::trim_white_space(sketch_row.command).empty()) {
        return fail("graph transition requires an arguments-form sketch CCDB recipe");
    }
    const fs::path source = build_services::resolve_entry_path(sketch_row);
    const std::optional<fs::path> output = build_services::ccdb_entry_output_path(sketch_row);
    if (!output) {
        return fail("graph transition sketch recipe has no exact output");
    }
    // The same check runs again on the rewritten row, so the edit can neither start from a recipe
    // that fails it nor return one.
    ZARN_TRY(fast_relink::verify_synthesized_relink_command(sketch_row, source, *output));
    // Admitted roots are removed as well, although their options return below: a library that
    // stays in the graph would otherwise keep its old options beside the new ones.
    std::vector<fs::path> removal_roots = retained_roots;
    removal_roots.insert(removal_roots.end(), admitted_roots.begin(), admitted_roots.end());
    std::vector<std::string> arguments = without_library_includes(sketch_row, removal_roots);

    const std::string canonical_source = build_services::canonicalize_lenient(source);
    // The argument may spell the source differently from the resolved path, so each argument is
    // resolved against the row's directory before it is compared.
    const auto source_argument = std::ranges::find_if(arguments, [&](const std::string& argument) {
        return build_services::resolve_ccdb_path_token(argument, sketch_row.directory) == canonical_source;
    });
    if (source_argument == arguments.end()) {
        return fail("graph transition sketch source argument disappeared");
    }
    std::set<std::string> seen;
    std::vector<std::string> includes;
    for (const fs::path& root : admitted_roots) {
        for (std::string& option : fast_relink::library_include_dirs(root)) {
            // Options that differ only in ASCII case count as one, and the first spelling is kept.
            if (seen.insert(text::to_ascii_lowercase(option)).second) {
                includes.push_back(std::move(option));
            }
        }
    }
    // The options go in the order of the admitted roots, which decides which directory the
    // compiler searches first. For example, g++ -Iold a.cpp -o a.o becomes g++ -Inew a.cpp -o a.o.
    // The insertion invalidates source_argument, so it must not be used afterwards.
    arguments.insert(source_argument, includes.begin(), includes.end());
    CompileCommandEntry rewritten{sketch_row.directory, std::move(arguments), "", sketch_row.file,
                                  sketch_row.output};
    ZARN_TRY(fast_relink::verify_synthesized_relink_command(rewritten, source, *output));
    return rewritten;
}

Result<GraphTransitionNextGraph> read_graph_transition_next_graph(
    const fs::path& build_folder, const fs::path& manifest_path,
    const std::vector<fs::path>& admitted_roots) {
    auto text = platform::fs::read_regular_file_bounded(build_folder / "compile_commands.json",
                                                        k_retained_ccdb_max_bytes);
    if (!text) {
        return fail_with_cause("graph transition retained CCDB is unavailable", std::move(text).error());
    }
    auto rows = fast_relink::read_compile_commands(*text);
    if (!rows) {
        return fail_with_cause("graph transition retained CCDB is invalid", std::move(rows).error());
    }
    auto committed = native_relink::avr::read_native_relink_manifest(manifest_path);
    if (!committed) {
        return std::unexpected(native_relink::gate_error_to_error(std::move(committed).error()));
    }
    GraphTransitionNextGraph next{*std::move(rows), std::move(committed->first), {}, {}, {}};
    // Reads the members of next, because the local rows and manifest have been moved from by now.
    next.retained_roots = retained_library_roots(next.previous, next.retained_rows);

    std::vector<std::size_t> sketch_rows;
    for (std::size_t index = 0; index < next.retained_rows.size(); ++index) {
        if (build_services::is_build_sketch_unit_entry(next.retained_rows[index], build_folder)) {
            sketch_rows.push_back(index);
        }
    }
    // With no sketch row there is nothing to rewrite, and with several there is no telling which
    // one to use.
    if (sketch_rows.size() != 1) {
        return fail("graph transition retained CCDB must contain exactly one sketch entry (observed {})",
                    sketch_rows.size());
    }
    next.sketch_row = ZARN_TRY(build_graph_transition_sketch_entry(next.retained_rows[sketch_rows.front()],
                                                                   next.retained_roots, admitted_roots));
    // Rows of libraries that left the graph go; the sketch row is the rewritten one.
    std::vector<fs::path> dropped;
    // If Servo and Wire were retained and Wire and SPI are admitted, only Servo is dropped. Rows
    // of Wire stay, as do rows outside any dropped library.
    for (const fs::path& root : next.retained_roots) {
        if (!path_within_any_root(root, admitted_roots)) {
            dropped.push_back(root);
        }
    }
    for (std::size_t index = 0; index < next.retained_rows.size(); ++index) {
        const CompileCommandEntry& row = next.retained_rows[index];
        // The rewritten row takes the place of the old one, so the kept rows stay in their
        // retained order.
        if (index == sketch_rows.front()) {
            next.rows.push_back(next.sketch_row);
        } else if (!path_within_any_root(build_services::resolve_entry_path(row), dropped)) {
            next.rows.push_back(row);
        }
    }
    // Receives the filtered rows and the rewritten sketch row, not the retained ones, so that the
    // result builds on the new include options. The rows it returns are separate and are appended
    // after the kept ones.
    std::vector<CompileCommandEntry> added = ZARN_TRY(fast_relink::rewrite_ccdb_for_fast_relink(
        build_folder, admitted_roots, next.rows, next.sketch_row, fast_relink::ObjectFolders::leave));
    next.rows.insert(next.rows.end(), std::make_move_iterator(added.begin()),
                     std::make_move_iterator(added.end()));
    // Counts the sketch row and all kept and added rows together: 32 pass and 33 are refused.
    if (next.rows.size() > k_next_graph_row_bound) {
        return fail("graph transition exceeds the {}-object bound", k_next_graph_row_bound);
    }
    return next;
}

}  // namespace zarn::engine::pipeline::graph_transition
