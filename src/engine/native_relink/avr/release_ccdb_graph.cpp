/*
 * Reads the compile commands of a Release build into a graph of one sketch unit, the Core units
 * and the library units, and derives ids from it. read_release_ccdb_graph resolves the roots,
 * starts the admission of the library trees on another thread and meanwhile sends every row
 * through read_row. The rows share one GraphBuilder, which remembers the sources, objects, tools
 * and folders seen so far, so a later row is judged against the earlier ones.
 * check_planned_library_output stands in for the usual output check where a library object need
 * not exist yet.
 */
#include "engine/native_relink/avr/release_ccdb_graph.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>
#include <map>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "engine/native_relink/avr/command_rules.hpp"
#include "engine/native_relink/avr/library_trees.hpp"
#include "engine/native_relink/avr/manifest_validation.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::engine::native_relink::avr {

namespace fs = std::filesystem;
using documents::NativeCompileCommand;
using Code = NativeRelinkGateCode;

namespace {

std::string key_of(const fs::path& path) {
    return native_relink_path_key(path.string());
}

// Only the last extension is replaced, so S.ino.cpp.o gives S.ino.cpp.d. The copy is needed
// because replace_extension changes the path it is called on.
fs::path depfile_of(const fs::path& object) {
    fs::path depfile = object;
    return depfile.replace_extension("d");
}

bool lies_in_any(const fs::path& path, const Paths& roots) {
    return std::ranges::any_of(roots,
                               [&](const fs::path& root) { return path_below(path, root).has_value(); });
}

// What a source is bound to once its row is accepted. A later row for the same source must match
// both values to count as a repetition.
struct Identity {
    std::string object_key;
    std::string command_sha256;
};

// What reading the rows has settled so far.
struct GraphBuilder {
    // by_source and owner_of_object are the two directions of one pairing, source to object and
    // back, and are filled together at the end of read_row. by_source is ordered, and graph_id
    // relies on that.
    ReleaseCcdbGraph graph;
    std::map<std::string, Identity> by_source;
    std::map<std::string, std::string> owner_of_object;
    // Resolved once per text: every row runs one of two compilers in one working directory.
    std::map<std::string, fs::path> tools;
    std::map<std::string, fs::path> directories;
    // sketch_index cannot tell whether a sketch was found, since 0 is the index of a sketch in the
    // first row.
    bool has_sketch = false;
};

// The text of the token is the cache key, so two spellings of one compiler are resolved
// separately. Only successes are stored, as a refusal ends the whole reading.
GateResult<fs::path> row_tool(GraphBuilder& builder, const std::string& token, const ManagedRoots& roots) {
    if (const auto known = builder.tools.find(token); known != builder.tools.end()) {
        return known->second;
    }
    fs::path tool = ZARN_TRY(resolve_direct_tool_executable(token, roots));
    builder.tools.emplace(token, tool);
    return tool;
}

GateResult<fs::path> row_directory(GraphBuilder& builder, std::string_view text) {
    // Trimmed before the lookup, so that texts differing only in the white space around them share
    // one entry.
    const std::string trimmed(text::trim_white_space(text));
    if (const auto known = builder.directories.find(trimmed); known != builder.directories.end()) {
        return known->second;
    }
    fs::path directory = ZARN_TRY(require_ordinary_directory(fs::path(trimmed)));
    builder.directories.emplace(trimmed, directory);
    return directory;
}

// `repeated` means that the row says the same as an earlier one and has added nothing to the
// graph.
enum class RowFate { accepted, repeated };

// What every row is read against, each root list resolved once for all rows.
struct GraphContext {
    // The first three members are references, so what they refer to must outlive the context. The
    // root lists below are held by value.
    const fs::path& build;
    const Paths& directory_roots;
    const Paths& libraries;  // the admitted roots' resolved folders, in their order
    ManagedRoots source_roots;
    ManagedRoots tool_roots;
    ManagedRoots build_root;
    ReleaseCcdbGraphMode mode;
};

// Resolves the row's folder, tool, source and object, compares them with the earlier rows, and
// then sorts the unit by the first folder of its object path. The two maps and the row list are
// filled only at the end. The graph may be incomplete after a refusal, which does no harm because
// read_rows then gives up the builder.
GateResult<RowFate> read_row(GraphBuilder& builder, const NativeCompileCommand& row,
                             const GraphContext& context) {
    const fs::path& build = context.build;
    const Paths& directory_roots = context.directory_roots;
    const Paths& libraries = context.libraries;
    const fs::path directory = ZARN_TRY(row_directory(builder, row.directory));
    if (!lies_in_any(directory, directory_roots)) {
        return refuse(Code::InvalidPath,
                      fmt::format("CCDB working directory is outside managed roots: {}", directory.string()));
    }
    const Arguments arguments = ZARN_TRY(require_phase1_arguments(row));
    // The compiler, -c and the source make three tokens, so with fewer than four there is no room
    // for an output.
    if (arguments.size() < 4 || std::ranges::find(arguments, std::string_view("-c")) == arguments.end()) {
        return refuse(Code::CcdbUnsupportedEntry,
                      fmt::format("CCDB entry is not a direct compile command: {}", row.file));
    }
    const fs::path tool = ZARN_TRY(row_tool(builder, arguments.front(), context.tool_roots));
    const fs::path source = ZARN_TRY(context.source_roots.require_within(
        unquote_absolute_path(text::trim_white_space(row.file), directory)));
    // The first root that holds the source wins. The iterator is kept because its distance from
    // the start becomes the root's index in the library entry.
    const auto library = std::ranges::find_if(
        libraries, [&](const fs::path& root) { return path_below(source, root).has_value(); });
    const std::string source_key = key_of(source);
    const bool declared = std::ranges::any_of(arguments, [&](const std::string& argument) {
        return !argument.starts_with('-') && key_of(unquote_absolute_path(argument, directory)) == source_key;
    });
    // Without this test the graph could record one source while the command compiles another.
    if (!declared) {
        return refuse(Code::CcdbAmbiguous,
                      fmt::format("CCDB command does not contain its declared source: {}", row.file));
    }
    // Only library objects can be planned. The sketch and Core objects must exist in both modes.
    const bool planned = context.mode == ReleaseCcdbGraphMode::graph_transition && library != libraries.end();
    // The build folder was resolved once for every row.
    const auto resolve_output = [&](const fs::path& output) {
        return planned ? check_planned_library_output(output, directory, build)
                       : resolve_output_within_build(output, build, build);
    };
    const fs::path object =
        ZARN_TRY(resolve_output(ZARN_TRY(find_single_output_option(arguments, directory))));
    // The output field is optional, and a blank one counts as absent. It passes through the same
    // resolution as -o, so two spellings of one path still agree.
    if (row.output && !text::trim_white_space(*row.output).empty()) {
        const fs::path declared_output =
            ZARN_TRY(resolve_output(unquote_absolute_path(*row.output, directory)));
        if (key_of(declared_output) != key_of(object)) {
            return refuse(Code::CcdbAmbiguous,
                          fmt::format("CCDB output field differs from -o for {}", row.file));
        }
    }
    // The output check also accepts a path with no file yet, so the existence of the object is
    // asked for separately here.
    if (!planned) {
        if (auto committed = context.build_root.require_within(object); !committed) {
            return refuse(
                committed.error().code,
                fmt::format("CCDB object is not a committed regular file: {}", committed.error().detail));
        }
    }
    // The working folder leads the tokens because the same relative arguments name other files
    // when run from another folder.
    Arguments command_tokens{key_of(directory)};
    command_tokens.insert(command_tokens.end(), arguments.begin(), arguments.end());
    std::string command = recipe_contract_id("zarn-native-release-ccdb-command-v1", command_tokens);
    const std::string object_key = key_of(object);
    // A source may appear again only with the same object and the same command. If a.cpp first
    // gives a.o and later b.o, the second row is refused, since the graph holds one object for
    // each source.
    if (const auto seen = builder.by_source.find(source_key); seen != builder.by_source.end()) {
        if (seen->second.object_key == object_key && seen->second.command_sha256 == command) {
            return RowFate::repeated;
        }
        return refuse(
            Code::CcdbAmbiguous,
            fmt::format("one source maps to multiple object/command identities: {}", source.string()));
    }
    // Two sources with one object would overwrite each other's result, so the object could not be
    // traced to a single source.
    if (const auto owner = builder.owner_of_object.find(object_key);
        owner != builder.owner_of_object.end() && owner->second != source_key) {
        return refuse(Code::CcdbAmbiguous,
                      fmt::format("one object has multiple source owners: {}", object.string()));
    }
    const std::optional<fs::path> relative = path_below(object, build);
    // The first component is read next, and an empty path has none to read.
    if (!relative || relative->empty()) {
        return refuse(Code::CcdbOutputOutsideBuild,
                      fmt::format("object escaped canonical build root: {}", object.string()));
    }
    // build/core/main.cpp.o gives "core" and build/libraries/Wire/Wire.cpp.o gives "libraries".
    // Lower case makes the folder's spelling irrelevant.
    const std::string first = text::to_ascii_lowercase(relative->begin()->string());
    // `command` is copied into the unit because it is still needed for the sketch hash and for the
    // identity stored at the end.
    ReleaseUnit unit{directory, tool, source, object, depfile_of(object), command};
    ReleaseCcdbGraph& graph = builder.graph;
    // The folder alone is not enough: another source whose object lies below sketch/ goes on to
    // the later branches, and is refused as non-Core unless a library root holds it.
    if (first == "sketch" && text::to_ascii_lowercase(source.string()).ends_with(".ino.cpp")) {
        if (effective_optimization_flag(arguments) != "-Os") {
            return refuse(Code::OptimizationMismatch,
                          fmt::format("AVR Release sketch entry is not effectively -Os: {}", row.file));
        }
        if (last_lto_switch(arguments) != LtoSwitch::on) {
            return refuse(Code::LtoMismatch,
                          fmt::format("AVR Release sketch entry is not effectively -flto: {}", row.file));
        }
        if (builder.has_sketch) {
            return refuse(Code::MultipleSketchEntries, "Release CCDB has more than one sketch compile unit");
        }
        builder.has_sketch = true;
        graph.sketch_source = source;
        graph.sketch_object = object;
        graph.sketch_command_sha256 = command;
        // The row is appended further down, so the present size is the index it will get.
        graph.sketch_index = graph.rows.size();
    } else if (first == "core") {
        graph.core_entries.push_back(std::move(unit));
    } else if (library == libraries.end()) {
        return refuse(Code::NonCoreObject,
                      fmt::format("Phase 1 refuses a non-Core/non-sketch object: {}", object.string()));
    } else if (graph.library_entries.size() >= 32) {
        return refuse(Code::CcdbUnsupportedEntry, "Release CCDB exceeds the bounded library object count");
    } else if (first == "libraries") {
        if (!keeps_avr_release_contract(arguments)) {
            return refuse(
                Code::LtoMismatch,
                fmt::format("AVR Release library entry is not effectively -Os/-flto: {}", row.file));
        }
        // The index is the root's place in `libraries`, which has the order of the admitted roots,
        // so it can be used with graph.admitted_roots.
        graph.library_entries.push_back(ReleaseLibraryEntry{
            std::move(unit), *library, static_cast<std::size_t>(library - libraries.begin())});
    } else {
        return refuse(
            Code::CcdbOutputOutsideBuild,
            fmt::format("admitted library source does not map to Arduino's libraries object tree: {}",
                        object.string()));
    }
    // This has to come last: `command` is moved from here, and a row that was refused must leave
    // no identity behind.
    builder.by_source.emplace(source_key, Identity{object_key, std::move(command)});
    builder.owner_of_object.emplace(object_key, source_key);
    // Only accepted rows are kept, so the number of rows can be smaller than the number read, and
    // sketch_index counts in this list.
    graph.rows.push_back(row);
    return RowFate::accepted;
}

// Three tokens for each source, in the order of the source keys, so the id does not depend on the
// order of the rows.
std::string graph_id(const GraphBuilder& builder) {
    Arguments tokens;
    for (const auto& [source_key, identity] : builder.by_source) {  // std::map: ascending byte order
        tokens.insert(tokens.end(), {source_key, identity.object_key, identity.command_sha256});
    }
    return recipe_contract_id("zarn-native-release-ccdb-graph-v1", tokens);
}

// Covers the Core units alone, with their tool and working folder as columns of their own. Each
// row has five columns, so a value keeps its place in its row when the list is flattened.
std::string core_graph_id(const std::vector<ReleaseUnit>& core) {
    std::vector<std::array<std::string, 5>> rows;
    for (const ReleaseUnit& unit : core) {
        rows.push_back({key_of(unit.tool), key_of(unit.directory), key_of(unit.source), key_of(unit.object),
                        unit.command_sha256});
    }
    // core_entries follows the order of the rows; sorting takes that order out of the id.
    std::ranges::sort(rows);
    Arguments tokens;
    for (const auto& row : rows) {
        tokens.insert(tokens.end(), row.begin(), row.end());
    }
    return recipe_contract_id("zarn-native-release-core-command-graph-v1", tokens);
}

// Every library root's resolved folder, as the admission resolves it; none when one does not resolve.
std::optional<Paths> resolved_library_folders(const Paths& roots) {
    Paths folders;
    for (const fs::path& root : roots) {
        auto folder = require_ordinary_directory(root);
        // No refusal is returned here, because the admission reports its own and that one has to
        // come first.
        if (!folder) {
            return std::nullopt;
        }
        folders.push_back(*std::move(folder));
    }
    return folders;
}

// The three root lists are built once, before the loop. The context refers to this function's
// parameters, which outlive it, and the first refused row ends the reading.
GateResult<GraphBuilder> read_rows(const std::vector<NativeCompileCommand>& rows, const fs::path& build,
                                   const Paths& directory_roots, const Paths& library_folders,
                                   const ReleaseRoots& roots, ReleaseCcdbGraphMode mode) {
    GraphBuilder builder;
    const GraphContext context{build,
                               directory_roots,
                               library_folders,
                               ManagedRoots(roots.source_roots),
                               ManagedRoots(roots.tool_roots),
                               ManagedRoots({build}),
                               mode};
    for (const NativeCompileCommand& row : rows) {
        ZARN_TRY(read_row(builder, row, context));
    }
    return builder;
}

}  // namespace

// Checks the text of the path first and the disk second, since the file and several of its folders
// may not exist yet. The path returned starts with the resolved build folder.
GateResult<fs::path> check_planned_library_output(const fs::path& output, const fs::path& directory,
                                                  const fs::path& build_folder) {
    const fs::path absolute =
        ZARN_TRY(normalize_absolute_path(output.is_absolute() ? output : directory / output));
    const fs::path build = ZARN_TRY(require_ordinary_directory(build_folder));
    // The closing slash keeps build/libraries2 out. Lowering ASCII letters does not change the
    // length, so the size of this prefix can be used to cut the path below.
    const std::string build_text = slash_form(strip_verbatim_path_prefix(build.string())) + "/libraries/";
    const std::string output_text = slash_form(strip_verbatim_path_prefix(absolute.string()));
    if (output_text.size() < build_text.size() ||
        text::to_ascii_lowercase(output_text.substr(0, build_text.size())) !=
            text::to_ascii_lowercase(build_text)) {
        return refuse(
            Code::CcdbOutputOutsideBuild,
            fmt::format("planned library output is not below build/libraries: {}", absolute.string()));
    }
    // For build/libraries/Wire/Wire.cpp.o the rest is Wire/Wire.cpp.o. A file directly in
    // libraries, such as Wire.cpp.o, has no slash in its rest and is refused.
    const std::string rest = output_text.substr(build_text.size());
    if (rest.size() <= 1 || !rest.ends_with(".o") || rest.find('/') == std::string::npos) {
        return refuse(Code::CcdbOutputOutsideBuild,
                      "planned library output must be a nested .o below build/libraries");
    }
    // Rebuilt from the resolved build folder, so a path given as build/Libraries/... takes the
    // spelling "libraries".
    fs::path planned = build / "libraries";
    for (const fs::path& component : fs::path(rest)) {
        const std::string name = component.string();
        // Each component is tested before it is appended, so a `..` cannot lead out of
        // build/libraries.
        if (name.empty() || name == "." || name == "..") {
            return refuse(Code::InvalidPath, "planned library output contains an unsafe path component");
        }
        planned /= component;
    }
    // The nearest folder that exists must be an ordinary one inside the build folder.
    fs::path ancestor = planned.parent_path();
    struct stat status {};
    // With neither libraries/Wire nor libraries there, the walk ends at the build folder. Only
    // ENOENT moves it upwards; with another error it is unknown whether the folder exists, so the
    // path is refused.
    while (platform::fs::disk::look(ancestor.c_str(), status) != 0) {
        if (errno != ENOENT) {
            return refuse(Code::InvalidPath, fmt::format("cannot inspect planned library output ancestor: {}",
                                                         platform::fs::SystemError{errno}.text()));
        }
        // The parent of the root folder is the root itself, so without this test the loop could
        // run forever.
        if (!ancestor.has_parent_path() || ancestor.parent_path() == ancestor) {
            return refuse(Code::CcdbOutputOutsideBuild,
                          "planned library output has no existing build ancestor");
        }
        ancestor = ancestor.parent_path();
    }
    // `status` still describes the folder at which the walk stopped.
    if (!S_ISDIR(status.st_mode)) {
        return refuse(Code::UnsafeFilesystemEntry,
                      "planned library output ancestor is not an ordinary directory");
    }
    std::error_code error;
    const fs::path canonical = fs::canonical(ancestor, error);
    if (error) {
        return refuse(
            Code::InvalidPath,
            fmt::format("cannot canonicalize planned library output ancestor: {}", error.message()));
    }
    // The text lay below the build folder, but links are followed only by canonical, so the place
    // is compared once more after that.
    if (!path_below(canonical, build)) {
        return refuse(Code::CcdbOutputOutsideBuild,
                      "planned library output ancestor escaped the build directory");
    }
    ZARN_TRY(reject_reparse_components(canonical, build));
    const bool existing = platform::fs::disk::look(planned.c_str(), status) == 0;
    // errno has a meaning only when the look has failed, and it must be read before another call
    // can change it. An absent file is the normal case for a planned output.
    if (!existing && errno != ENOENT) {
        return refuse(Code::InvalidPath, fmt::format("cannot inspect planned library output: {}",
                                                     platform::fs::SystemError{errno}.text()));
    }
    if (existing && (S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode))) {
        return refuse(Code::UnsafeFilesystemEntry, "existing planned library output is not an ordinary file");
    }
    return planned;
}

// Refusals come in a fixed order: empty database, build folder, directory roots, library
// admission, rows, and last a missing sketch or Core.
GateResult<ReleaseCcdbGraph> read_release_ccdb_graph(const std::vector<NativeCompileCommand>& rows,
                                                     const fs::path& build_folder, const ReleaseRoots& roots,
                                                     ReleaseCcdbGraphMode mode) {
    if (rows.empty()) {
        return refuse(Code::CcdbEmpty, "Release compilation database is empty");
    }
    const fs::path build = ZARN_TRY(require_ordinary_directory(build_folder));
    const Paths directory_roots = ZARN_TRY(canonical_managed_roots(roots.directory_roots));
    // The library trees are walked and hashed while the rows are read, which only need the roots'
    // resolved folders; a refusal of the admission still comes before any of the rows'.
    std::future<GateResult<std::vector<AdmittedLibraryRoot>>> admission = std::async(
        std::launch::async, [&roots] { return admit_explicit_library_roots(roots.library_roots); });
    // The task started above holds `roots` by reference. A future from std::async waits in its
    // destructor, so the task cannot outlive this call, even when an exception leaves it.
    std::optional<Paths> library_folders = resolved_library_folders(roots.library_roots);
    std::optional<GateResult<GraphBuilder>> read;
    if (library_folders) {
        // The result is only stored, even if it is a refusal, because the admission has to be
        // asked first.
        read = read_rows(rows, build, directory_roots, *library_folders, roots, mode);
    }
    // Waits for the task; get() may be called only once on a future. A refusal here discards
    // whatever the rows have given.
    std::vector<AdmittedLibraryRoot> libraries = ZARN_TRY(admission.get());
    if (!read) {
        // A folder resolved for the admission only: the rows are read against its resolution.
        Paths admitted;
        for (const AdmittedLibraryRoot& root : libraries) {
            admitted.push_back(root.path);
        }
        read = read_rows(rows, build, directory_roots, admitted, roots, mode);
    }
    GraphBuilder builder = ZARN_TRY(std::move(*read));
    // read_row has refused a second sketch, so this test leaves exactly one.
    if (!builder.has_sketch) {
        return refuse(Code::MissingSketchEntry, "Release CCDB has no unique .ino.cpp sketch entry");
    }
    if (builder.graph.core_entries.empty()) {
        return refuse(Code::CcdbUnsupportedEntry, "Release CCDB has no Core compile entries");
    }
    builder.graph.graph_sha256 = graph_id(builder);
    builder.graph.core_command_graph_sha256 = core_graph_id(builder.graph.core_entries);
    // The rows are read: the roots and their walks move into the graph.
    builder.graph.admitted_roots = std::move(libraries);
    // A member of a local variable is not moved implicitly on return, so without std::move the
    // whole graph would be copied.
    return std::move(builder.graph);
}

}  // namespace zarn::engine::native_relink::avr
