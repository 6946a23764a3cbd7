/*
 * Works out which library roots a build really uses and gathers them, with the managed folders,
 * into the identity that the evidence is captured against. The first public function collects
 * candidate roots, marks as observed those that compile rows or sketch headers point to, adds
 * their declared dependencies, and has the depfile graph check confirm the result. The second runs
 * the first, then reads the compile database again for stricter row checks and fills the identity.
 * Roots are compared by the forward-slash text of their canonical path, so a path is canonicalized
 * before it is keyed. A failed check returns an error and no partial list.
 */
#include "engine/native_relink/esp32/evidence_inputs.hpp"

#include <map>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/library_names.hpp"
#include "engine/build_services/library_paths.hpp"
#include "engine/build_services/real_paths.hpp"
#include "engine/native_relink/avr/library_depfile_graph.hpp"
#include "engine/native_relink/gate_error.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using documents::CompileCommandEntry;
using RootMap = std::map<std::string, fs::path>;

// Tested on the observed roots before the dependency walk and again after each root the walk adds,
// so eight roots pass and the ninth is refused.
constexpr std::size_t k_max_roots = 8;

// Two folders count as the same root when this text is equal. Pass canonical paths, or two
// spellings of one folder become two roots.
std::string key_of(const fs::path& path) {
    return path_text::to_forward_slash_path(path);
}

// The prefix names the calling step in both error texts. A database with no rows is still a
// success here, so each caller tests for emptiness itself.
Result<std::vector<CompileCommandEntry>> read_rows(const fs::path& build_dir, std::string_view prefix) {
    auto text = platform::fs::read_regular_file_bounded(build_dir / documents::k_compile_commands_file_name,
                                                        documents::k_compile_commands_max_bytes);
    if (!text) {
        return fail_with_cause(fmt::format("{} compile_commands.json is unavailable", prefix), std::move(text.error()));
    }
    auto rows = json::read_document<std::vector<CompileCommandEntry>>(*text);
    if (!rows) {
        return fail_with_cause(fmt::format("{} compile_commands.json is invalid", prefix), std::move(rows.error()));
    }
    return rows;
}

// The library folder that holds a selected folder, unless it is a container of libraries.
std::optional<fs::path> selected_library_root(const fs::path& folder) {
    const auto root = build_services::find_library_root(folder);
    if (!root) {
        return std::nullopt;
    }
    const std::string name = text::to_ascii_lowercase(path_text::path_to_text(root->filename()));
    // Accepting a container as a root would make one provider out of a whole collection of
    // libraries. The name is lower-cased first, so a folder called "Libraries" is turned away too.
    if (name == "libraries" || name == "zarn_shim_libs") {
        return std::nullopt;
    }
    return build_services::canonicalize_real_dir_utf8(*root);
}

// The header keys a library root offers: the names of the headers of its source layout, relative to
// the folder they are searched in, slashes forward and ASCII letters lower-cased.
std::set<std::string> library_root_headers(const fs::path& root) {
    std::set<std::string> keys;
    const build_services::SourceLayout layout = build_services::read_source_layout(root);
    for (const build_services::SourceWalk& walk : build_services::source_layout_walks(root, layout)) {
        std::vector<fs::path> files;
        // Each walk brings its own depth limit, so how deep headers are looked for depends on the
        // library's source layout.
        build_services::collect_files_within_root(root, walk.folder, walk.level_limit,
                                                  build_services::DotFolders::skip, files);
        for (const fs::path& file : files) {
            const std::string extension = text::to_ascii_lowercase(path_text::path_to_text(file.extension()));
            if (extension != ".h" && extension != ".hh" && extension != ".hpp") {
                continue;
            }
            // The key is relative to the walked folder and not to the library root, because that
            // is how an include names it: for a walk that starts at src, src/Sub/Foo.h gives
            // "sub/foo.h".
            if (const auto relative = path_text::path_below(file, walk.folder)) {
                keys.insert(text::to_ascii_lowercase(path_text::to_forward_slash_path(*relative)));
            }
        }
    }
    return keys;
}

// Brings a sketch's include name to the form of the keys from library_root_headers, so the two can
// be compared as plain text.
std::string normalize_header_key(std::string_view name) {
    std::string key = path_text::to_forward_slash_path(name);
    // The argument is a set of characters, not a prefix, so the whole leading run of dots and
    // slashes goes: "./Sub/Foo.h" and "../Sub/Foo.h" both end as "sub/foo.h". A name made only of
    // dots and slashes gives an empty key.
    const std::size_t start = key.find_first_not_of("./");
    return text::to_ascii_lowercase(start == std::string::npos ? std::string() : key.substr(start));
}

// Turns a folder that cannot be resolved into an error, where the library lookups above simply
// give no value. A managed root has to exist.
Result<fs::path> managed_directory(const fs::path& path) {
    const auto canonical = build_services::canonicalize_real_dir_utf8(path);
    if (!canonical) {
        return fail("managed evidence directory is unavailable: {}", path_text::path_to_text(path));
    }
    return *canonical;
}

// Keeps the order of first insertion and drops repeats after canonicalizing, so two paths that
// lead to one folder leave a single entry. On failure the list is unchanged.
Result<void> push_managed_evidence_directory(std::vector<fs::path>& list, const fs::path& path) {
    const fs::path canonical = ZARN_TRY(managed_directory(path));
    if (std::ranges::none_of(list, [&](const fs::path& kept) { return key_of(kept) == key_of(canonical); })) {
        list.push_back(canonical);
    }
    return {};
}

}  // namespace

// Candidates come first, then observed roots, then the dependency closure, then the depfile proof;
// each stage reads the maps built before it. With A observed and A declaring B, the result is A
// followed by B.
Result<std::vector<fs::path>> collect_esp32_library_relink_inputs(const fs::path& build_dir, const fs::path& platform_root,
                                                                  const std::vector<fs::path>& selected_library_dirs,
                                                                  const std::set<std::string>& sketch_headers) {
    RootMap providers;
    for (const fs::path& folder : selected_library_dirs) {
        // A selected folder that yields no root is passed over without an error. It matters only
        // if a compile row, header or dependency later needs that library.
        if (const auto root = selected_library_root(folder)) {
            providers.emplace(key_of(*root), *root);
        }
    }
    // A platform without a readable libraries folder just adds no core candidates.
    if (const auto libraries = build_services::canonicalize_real_dir_utf8(platform_root / "libraries")) {
        for (const platform::fs::FolderEntry& entry :
             platform::fs::folder_entries(*libraries).value_or(std::vector<platform::fs::FolderEntry>{})) {
            const auto core_root = build_services::canonicalize_real_dir_utf8(entry.path);
            // An entry may be a link that resolves to somewhere else. Its canonical parent then
            // differs from the libraries folder, and it is not taken as a core library.
            if (core_root && core_root->parent_path() == *libraries) {
                providers.emplace(key_of(*core_root), *core_root);
            }
        }
    }
    const std::vector<CompileCommandEntry> rows = ZARN_TRY(read_rows(build_dir, "NativeRelink"));
    if (rows.empty()) {
        return fail("NativeRelink compile_commands.json has no entries");
    }
    // Used by both passes over the rows, so a row is assigned to the same root each time. No value
    // means the row counts as no library's source.
    const auto row_root = [](const CompileCommandEntry& row) -> std::optional<fs::path> {
        const auto root = build_services::find_library_root(build_services::resolve_entry_path(row));
        return root ? build_services::canonicalize_real_dir_utf8(*root) : std::nullopt;
    };
    RootMap observed;
    for (const CompileCommandEntry& row : rows) {
        const auto root = row_root(row);
        if (!root) {
            continue;
        }
        // A library that was compiled but is not a candidate stops the run, since the evidence
        // would otherwise leave out code that is part of the build.
        if (!providers.contains(key_of(*root))) {
            return fail("NativeRelink CCDB library source is outside an explicit/Core library root: {}",
                        path_text::path_to_text(build_services::resolve_entry_path(row)));
        }
        observed.emplace(key_of(*root), *root);
    }
    // Filled once for each provider and under the same keys, so the header loop below does not
    // walk the folders again for every header.
    std::map<std::string, std::set<std::string>> headers_of;
    for (const auto& [key, root] : providers) {
        headers_of.emplace(key, library_root_headers(root));
    }
    for (const std::string& header : sketch_headers) {
        const std::string key = normalize_header_key(header);
        // Arduino.h belongs to the Arduino core and not to a library, so no provider is looked
        // for.
        if (key == "arduino.h") {
            continue;
        }
        std::vector<std::string> offering;
        for (const auto& [root_key, headers] : headers_of) {
            if (headers.contains(key)) {
                offering.push_back(root_key);
            }
        }
        // No provider and several providers are both refused, as neither tells which library the
        // sketch uses. Callers must therefore pass only headers that a library is expected to
        // supply.
        if (offering.size() != 1) {
            return fail("NativeRelink header '{}' must have exactly one explicit/Core library provider (observed {})",
                        key, offering.size());
        }
        // This is how a library with headers but no compiled source becomes observed. The key came
        // from providers by way of headers_of, so at() finds it, and emplace changes nothing for a
        // root the rows already added.
        observed.emplace(offering.front(), providers.at(offering.front()));
    }
    if (observed.size() > k_max_roots) {
        return fail("NativeRelink library graph exceeds the {}-root bound", k_max_roots);
    }
    std::map<std::string, std::vector<fs::path>> by_name;
    for (const auto& [key, root] : providers) {
        // A library without readable properties is still indexed, under the names that can be had
        // without them.
        const auto properties = build_services::read_library_properties_text(root);
        for (const std::string& name : build_services::library_name_keys(
                 root, properties ? std::optional<std::string_view>(*properties) : std::nullopt)) {
            auto& list = by_name[name];
            // One root may offer the same name more than once. It must be listed once, because the
            // dependency step takes a list longer than one as an ambiguous name.
            if (std::ranges::none_of(list, [&](const fs::path& kept) { return key_of(kept) == key; })) {
                list.push_back(root);
            }
        }
    }
    // The vector keeps the order and serves as the work queue, while the set of keys answers
    // whether a root is already in. Both must be updated together.
    std::vector<fs::path> closure;
    std::set<std::string> members;
    // Seeding the observed roots first puts them at positions 0 to observed.size() - 1, which the
    // initial set below relies on.
    for (const auto& [key, root] : observed) {
        closure.push_back(root);
        members.insert(key);
    }
    // The vector grows during the loop, so it is walked by index; push_back could invalidate
    // iterators. Cycles end by themselves: if A declares B and B declares A, A is already a member
    // and is not queued again.
    for (std::size_t position = 0; position < closure.size(); ++position) {
        const fs::path properties_path = closure[position] / "library.properties";
        std::error_code error;
        // A library without this file declares no dependencies. If the file exists but cannot be
        // read, the run fails instead, because a dependency could go unnoticed.
        if (!platform::fs::disk::entry(properties_path, platform::fs::disk::Links::own).exists()) {
            continue;
        }
        auto text = platform::fs::read_regular_file_bounded(properties_path, 16 * 1024 * 1024);
        if (!text) {
            return fail("NativeRelink cannot read declared dependency metadata {}: {}",
                        path_text::path_to_text(properties_path), text.error().message);
        }
        for (const std::string& dependency : build_services::parse_library_depends(*text)) {
            // The declared name is brought to key form before the lookup, as by_name is indexed by
            // keys and not by the names as written.
            const auto found = by_name.find(avr::library_name_key(dependency));
            const std::size_t count = found == by_name.end() ? 0 : found->second.size();
            if (count != 1) {
                return fail("NativeRelink declared dependency '{}' must have one explicit/Core provider (observed {})",
                            dependency, count);
            }
            // The reference points into by_name, which no longer changes, so it stays valid while
            // closure grows.
            const fs::path& provider = found->second.front();
            if (members.insert(key_of(provider)).second) {
                closure.push_back(provider);
                if (closure.size() > k_max_roots) {
                    return fail("NativeRelink declared dependency graph exceeds the {}-root bound", k_max_roots);
                }
            }
        }
    }
    std::vector<avr::DepfileTranslationUnit> graph_rows;
    for (const CompileCommandEntry& row : rows) {
        const fs::path source = build_services::resolve_entry_path(row);
        // Tested before the library root, so a sketch unit enters the graph wherever its source
        // lies. Other rows enter only when they belong to a member root.
        const bool sketch = build_services::is_sketch_unit_entry(row);
        std::string_view kind = "sketch";
        if (!sketch) {
            const auto root = row_root(row);
            if (!root || !members.contains(key_of(*root))) {
                continue;
            }
            if (!observed.contains(key_of(*root))) {
                return fail("NativeRelink CCDB unexpectedly contains a translation unit for an unproven declared "
                            "dependency: {}",
                            path_text::path_to_text(source));
            }
            kind = "library";
        }
        // The depfile's path is derived from the object's path, so a row without one cannot be
        // tied to its dependencies.
        const auto object = build_services::ccdb_entry_output_path(row);
        if (!object) {
            return fail("NativeRelink {} CCDB row has no exact object: {}", kind, path_text::path_to_text(source));
        }
        const auto directory = build_services::resolve_relative_to_base(row.directory, build_dir);
        if (!directory) {
            return fail("NativeRelink {} CCDB row has an unsafe working directory: {}", kind,
                        path_text::path_to_text(source));
        }
        // Works on a copy because replace_extension changes the path in place. Only the last
        // extension is swapped: Foo.cpp.o gives Foo.cpp.d.
        fs::path depfile = *object;
        graph_rows.push_back({source, *object, depfile.replace_extension("d"), *directory, sketch});
    }
    // Holds positions in closure, not keys. With three observed roots and five in the closure it
    // is {0, 1, 2}, and roots 3 and 4 are there by declaration only.
    std::set<std::size_t> initial;
    for (std::size_t i = 0; i < observed.size(); ++i) {
        initial.insert(i);
    }
    auto proven = avr::check_library_depfile_graph(closure, initial, graph_rows, std::nullopt);
    if (!proven) {
        return std::unexpected(gate_error_to_error(std::move(proven.error())));
    }
    // Declaration alone is not enough: with three roots in the closure and two proven, the whole
    // run fails.
    if (proven->size() != closure.size()) {
        return fail("NativeRelink declared dependency closure contains an unproven library root");
    }
    return closure;
}

Result<Esp32LibraryEvidenceInputs> collect_esp32_library_evidence(const Esp32LibraryBuildFacts& facts,
                                                                  const Esp32LibraryBuildFolders& folders,
                                                                  const std::vector<fs::path>& selected_library_dirs,
                                                                  const std::set<std::string>& sketch_headers,
                                                                  const Esp32NativeLinkInputs& link_inputs,
                                                                  const fs::path& manifest_path) {
    std::vector<fs::path> libraries = ZARN_TRY(collect_esp32_library_relink_inputs(
        folders.build_dir, folders.platform_root, selected_library_dirs, sketch_headers));
    // The call above does not itself refuse an empty closure, so a build that uses no library is
    // turned away here.
    if (libraries.empty()) {
        return fail("ESP32 library evidence resolved no selected library roots");
    }
    const std::vector<CompileCommandEntry> rows = ZARN_TRY(read_rows(folders.build_dir, "ESP32 library evidence"));
    if (rows.empty()) {
        return fail("ESP32 library evidence compile_commands.json is empty");
    }
    // A compile database may give a command as one string instead of an argument array. Such rows
    // leave arguments empty and are refused, as are rows whose directory is blank.
    for (const CompileCommandEntry& row : rows) {
        if (text::trim_white_space(row.directory).empty() || row.arguments.empty()) {
            return fail("ESP32 library evidence requires arguments-form CCDB rows");
        }
    }
    const fs::path tools = folders.toolchain_root / "packages" / "esp32" / "tools";
    Esp32LibraryEvidenceInputs inputs;
    Esp32LibraryCaptureIdentity& identity = inputs.identity;
    ZARN_TRY(push_managed_evidence_directory(identity.tool_roots, tools));
    for (const fs::path& root : {folders.build_dir, folders.cli_project_dir, folders.platform_root,
                                 folders.toolchain_root, folders.managed_cli_cwd}) {
        ZARN_TRY(push_managed_evidence_directory(identity.working_roots, root));
    }
    // Narrower than the working roots: of the toolchain only its tools folder is admitted, and the
    // managed working folder is left out.
    for (const fs::path& root : {folders.build_dir, folders.cli_project_dir, folders.platform_root, tools}) {
        ZARN_TRY(push_managed_evidence_directory(identity.dependency_roots, root));
    }
    // The copy must follow the loop above, or it would start empty. The tools folder is in both
    // lists and is kept once, since the push drops repeats.
    identity.native_link_response_roots = identity.dependency_roots;
    for (const fs::path& root : identity.tool_roots) {
        ZARN_TRY(push_managed_evidence_directory(identity.native_link_response_roots, root));
    }
    identity.board = facts.board;
    identity.build_signature = facts.build_signature;
    identity.toolchain_key = facts.toolchain_key;
    identity.property_contract_sha256 = facts.property_contract_sha256;
    // Stored as the caller spelled it, unlike the canonical roots above; the database and core
    // archive paths below are built on the same spelling.
    identity.build_dir = folders.build_dir;
    identity.project_name = facts.project_name;
    identity.ccdb_path = folders.build_dir / documents::k_compile_commands_file_name;
    identity.core_archive = folders.build_dir / "core" / "core.a";
    identity.library_roots = std::move(libraries);
    identity.native_link_working_dir = link_inputs.working_dir;
    identity.native_link_argv = link_inputs.argv;
    identity.ordered_link_inputs = link_inputs.ordered_objects;
    inputs.manifest_path = manifest_path;
    return inputs;
}

}  // namespace zarn::engine::native_relink::esp32
