/*
 * Turns a finished Release build of an Arduino AVR sketch into a manifest of hashed files, checked
 * library objects and a checked build recipe, and checks a retained compile database (CCDB)
 * against such a manifest. A full capture checks the request's identity, runs the unsigned
 * capture, then signs it, which adds the dependency signature and validates the manifest. The
 * unsigned capture first reads the CCDB into a graph; file identities, the library proof, the
 * recipe check and the object capture then run side by side over it. Their refusals are taken in a
 * fixed order, so the one reported does not depend on which thread ends first.
 */
#include "engine/native_relink/avr/baseline_capture.hpp"

#include <algorithm>
#include <future>
#include <set>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/runtime/parallel_tasks.hpp"
#include "base/text/utf8.hpp"
#include "engine/documents/compile_database.hpp"
#include "engine/native_relink/avr/depfiles.hpp"
#include "engine/native_relink/avr/library_depfile_graph.hpp"
#include "engine/native_relink/avr/library_trees.hpp"
#include "engine/native_relink/avr/manifest_validation.hpp"
#include "engine/native_relink/avr/sketch_translation.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::native_relink::avr {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;
using documents::NativeRelinkFileIdentity;
using documents::NativeRelinkLibraryObjectManifest;
using documents::NativeRelinkManifest;

namespace {

// One limit of 16,777,216 bytes serves the CCDB, each library depfile and the root sketch. The
// size checks below refuse only above it, so a file of exactly that size passes them.
constexpr std::uint64_t k_max_ccdb_bytes = 16 * 1024 * 1024;
constexpr std::size_t k_per_item_threshold = 8;

// Paths are compared by this key and not by their raw text, so both sides of a comparison have to
// go through it.
std::string key_of(const fs::path& path) {
    return native_relink_path_key(path.string());
}

bool is_blank(std::string_view text) {
    return text::trim_white_space(text).empty();
}

// Looks at the request alone and touches no file, so it can run before any costly work and again
// at signing.
GateResult<void> check_identity(const AvrReleaseBaselineRequest& request) {
    const bool complete =
        request.board.is_avr() &&
        !is_blank(request.build_signature) && !is_blank(request.cli_version) &&
        !is_blank(request.toolchain_key) && !is_blank(request.dependency_content_signature) &&
        (request.access_mode == "certified" || request.access_mode == "qualification-probe") &&
        hash::is_sha256_hex(request.authorization_key);
    if (!complete) {
        return refuse(Code::InvalidManifest, "baseline identity is incomplete or not an Arduino AVR target");
    }
    const auto& includes = request.include_analysis;
    // Without library roots the header list must be exactly one entry, the lower-case `arduino.h`,
    // and synthesis must be marked safe: {"arduino.h", "servo.h"} with no roots is refused. With
    // roots, a non-empty list is enough here, and prove_library_roots_used later ties each header
    // to a root.
    const bool admitted =
        !is_blank(includes.preprocessor_fingerprint) &&
        (request.roots.library_roots.empty()
             ? includes.headers == std::vector<std::string>{"arduino.h"} && includes.synthesis_safe
             : !includes.headers.empty());
    if (!admitted) {
        return refuse(Code::TranslationUnsupported,
                      "baseline include/preprocessor contract is not an admitted NativeRelink subset");
    }
    return {};
}

// `message` is put directly before the reason, so callers end it with their own ": ". A failed
// read and text that is not UTF-8 give the same refusal code and differ only in the reason.
GateResult<std::string> read_bounded_text(const fs::path& path, std::uint64_t limit,
                                          std::string_view message) {
    auto bytes = platform::fs::read_file_following_links_bounded(path, limit);
    // The read result is tested first because its bytes may only be looked at when the read
    // succeeded.
    if (!bytes || !text::is_valid_utf8(*bytes)) {
        return refuse(Code::CcdbUnsupportedEntry,
                      fmt::format("{}{}", message,
                                  bytes ? "stream did not contain valid UTF-8" : bytes.error().message));
    }
    return *std::move(bytes);
}

// Ties the request to the disk: the sketch must lie within the project, bear the project name as
// its full file name, extension included, and hold the requested bytes.
GateResult<void> check_root_sketch(const AvrReleaseBaselineRequest& request, const fs::path& project) {
    const fs::path sketch = ZARN_TRY(require_within_managed_roots(request.root_sketch, {project}));
    const std::string name = sketch.filename().string();
    if (!text::is_valid_utf8(name) || name != request.project_name) {
        return refuse(Code::InvalidManifest,
                      "root sketch name/bytes differ from the requested baseline source");
    }
    auto bytes = platform::fs::read_regular_file_bounded(sketch, k_max_ccdb_bytes);
    if (!bytes) {
        return refuse(Code::MissingFile, fmt::format("cannot read root sketch: {}", bytes.error().message));
    }
    // Compared byte for byte, so even a changed line ending is refused. The manifest's source hash
    // is taken from the request's bytes, and this check is what makes it hold for the file too.
    if (*bytes != request.source_bytes) {
        return refuse(Code::InvalidManifest,
                      "root sketch name/bytes differ from the requested baseline source");
    }
    return {};
}

// The roots of every library object's dependencies, resolved once for all of them.
GateResult<ManagedRoots> resolved_dependency_roots(const Paths& managed) {
    return ManagedRoots(ZARN_TRY(canonical_managed_roots(managed)));
}

// Proves that one object, its depfile and its CCDB row belong together, then returns the manifest
// entry for them. It changes no shared state, which lets the caller run it for many objects at
// once.
GateResult<NativeRelinkLibraryObjectManifest> capture_library_object(const ReleaseLibraryEntry& entry,
                                                                     const FilesBelowRoot& build,
                                                                     const GateResult<ManagedRoots>& managed) {
    const ReleaseUnit& unit = entry.unit;
    NativeRelinkFileIdentity object = ZARN_TRY(build.identity(unit.object));
    NativeRelinkFileIdentity depfile = ZARN_TRY(build.identity(unit.depfile));
    // The size comes from the identity just taken, so an oversized depfile is refused before its
    // text is loaded.
    if (depfile.size > k_max_ccdb_bytes) {
        return refuse(Code::CcdbUnsupportedEntry, "library depfile exceeds the bounded size");
    }
    const std::string text =
        ZARN_TRY(read_bounded_text(unit.depfile, k_max_ccdb_bytes, "cannot read library depfile as UTF-8: "));
    const ParsedDepfile parsed = ZARN_TRY(parse_transaction_depfile(text));
    // A depfile left by another object would otherwise vouch for this one, so its target must have
    // the same path key as the object in the CCDB row.
    if (key_of(unquote_absolute_path(parsed.target.text, unit.directory)) != key_of(unit.object)) {
        return refuse(Code::CcdbAmbiguous, "library depfile target does not name its exact CCDB object");
    }
    // The roots were resolved once before the parallel capture. A failure there is reported only
    // at this point, after the object's own depfile checks; with no library objects the result is
    // not looked at.
    if (!managed) {
        return std::unexpected(managed.error());
    }
    const std::string source_key = key_of(unit.source);
    std::set<std::string> seen;
    std::uint64_t count = 0;
    // Each dependency must lie within the managed roots, repeated ones included, since the root
    // check comes before the duplicate check.
    for (const DepfileToken& dependency : parsed.dependencies) {
        const fs::path path =
            ZARN_TRY(managed->require_within(unquote_absolute_path(dependency.text, unit.directory)));
        const std::string key = key_of(path);
        // Repeated headers are tolerated, a repeated source is not. For Servo.cpp, the list
        // {Servo.cpp, Servo.h, Servo.h} passes with a count of 1, while {Servo.cpp, Servo.h,
        // Servo.cpp} is refused at its third entry.
        if (!seen.insert(key).second) {
            if (key == source_key) {
                return refuse(Code::CcdbAmbiguous, "library depfile repeats its CCDB source");
            }
        } else if (key == source_key) {
            ++count;
        }
    }
    // Repeats of the source have been refused in the loop, so this catches a depfile that does not
    // list the source at all, with a count of 0.
    if (count != 1) {
        return refuse(
            Code::CcdbAmbiguous,
            fmt::format("library depfile must bind its CCDB source exactly once (observed {})", count));
    }
    // The manifest stores the source relative to its library root, with the root given by index:
    // `/libs/Servo/src/Servo.cpp` below `/libs/Servo` becomes `src/Servo.cpp`.
    const std::optional<fs::path> source = path_below(unit.source, entry.library_root);
    if (!source) {
        return refuse(Code::InvalidPath, "library CCDB source escaped its admitted root");
    }
    const std::string relative = slash_form(source->string());
    if (!is_safe_relative_path(relative)) {
        return refuse(Code::InvalidPath, "library CCDB source has an unsafe relative path");
    }
    return NativeRelinkLibraryObjectManifest{entry.library_root_index, relative, std::move(object),
                                             std::move(depfile), unit.command_sha256};
}

// Shows that the admitted roots are neither ambiguous nor superfluous. Headers first name their
// providing roots, the depfile graph then extends or confirms that set, and a root outside the
// result is refused.
GateResult<void> prove_library_roots_used(const std::vector<std::string>& headers,
                                          const std::vector<AdmittedLibraryRoot>& admitted,
                                          const std::vector<DepfileTranslationUnit>& units,
                                          const Paths& managed) {
    // Position in this list equals position in `admitted`; the indexes in `providers`, `proof` and
    // `used` rely on that.
    std::vector<std::set<std::string>> include_paths;
    for (const AdmittedLibraryRoot& root : admitted) {
        include_paths.push_back(library_include_paths(root.tree));
    }
    std::set<std::size_t> proof;
    for (const std::string& header : headers) {
        // The lookup is an exact match on lower-case text with forward slashes, so `Servo.h` is
        // looked up as `servo.h`. The core header is skipped because no library root has to
        // provide it.
        const std::string normalized = text::to_ascii_lowercase(slash_form(header));
        if (normalized == "arduino.h") {
            continue;
        }
        std::vector<std::size_t> providers;
        for (std::size_t index = 0; index < include_paths.size(); ++index) {
            if (include_paths[index].contains(normalized)) {
                providers.push_back(index);
            }
        }
        // Zero providers means the header has no admitted source; two or more mean that the
        // include alone cannot tell which library was meant. Both are refused, with the number
        // observed.
        if (providers.size() != 1) {
            return refuse(
                Code::InvalidManifest,
                fmt::format("included library header must have exactly one admitted root: {} (observed {})",
                            normalized, providers.size()));
        }
        proof.insert(providers.front());
    }
    const std::set<std::size_t> used =
        ZARN_TRY(check_library_depfile_graph(admitted, proof, units, managed));
    // A root that no sketch header names still passes if the graph check reports it as used, as
    // the result of that check is tested here and not `proof`.
    for (std::size_t index = 0; index < admitted.size(); ++index) {
        if (!used.contains(index)) {
            return refuse(Code::InvalidManifest, fmt::format("admitted library root is unused by the sealed "
                                                             "include/object graph: {}",
                                                             admitted[index].path.string()));
        }
    }
    return {};
}

// Only the last extension is replaced: `Blink.ino.cpp.o` becomes `Blink.ino.cpp.d`. The parameter
// stays unchanged because the work is done on a copy.
fs::path depfile_of(const fs::path& object) {
    fs::path depfile = object;
    return depfile.replace_extension("d");
}

}  // namespace

// Identities come back in the order of `paths`, duplicates included, and callers index into the
// result by position. An empty list gives an empty result.
GateResult<std::vector<NativeRelinkFileIdentity>> identify_files_below_root(
    const std::vector<fs::path>& paths, const fs::path& root) {
    std::vector<NativeRelinkFileIdentity> identities;
    const FilesBelowRoot files(root);
    if (paths.size() > k_per_item_threshold) {
        for (const fs::path& path : paths) {
            identities.push_back(ZARN_TRY(files.identity(path)));
        }
        return identities;
    }
    // A task that threw leaves its refusal in place.
    std::vector<GateResult<NativeRelinkFileIdentity>> results(
        paths.size(), refuse(Code::MissingFile, "file identity was not taken"));
    // Each task writes only the slot of its own index in a vector that is already at full size, so
    // the tasks need no lock.
    runtime::run_in_parallel(paths.size(), [&](std::size_t index) {
        results[index] = files.identity(paths[index]);
        return true;
    });
    // Results are unpacked in path order, so when several files fail, the refusal of the earliest
    // path is returned.
    for (GateResult<NativeRelinkFileIdentity>& result : results) {
        identities.push_back(ZARN_TRY(std::move(result)));
    }
    return identities;
}

// Reads the kept CCDB again and returns its graph only if its bytes and the graph built from them
// match the manifest. A mismatch is reported as a dirty build, while a CCDB that cannot be read or
// parsed is an unsupported entry.
GateResult<ReleaseCcdbGraph> verify_retained_release_ccdb(const NativeRelinkManifest& manifest,
                                                          const fs::path& build_dir,
                                                          const ReleaseRoots& roots) {
    const fs::path build = ZARN_TRY(require_ordinary_directory(build_dir));
    const fs::path file = ZARN_TRY(require_within_managed_roots(build / "compile_commands.json", {build}));
    // One read serves the digest and the parse, so what is proven is what was hashed.
    const std::string text =
        ZARN_TRY(read_bounded_text(file, k_max_ccdb_bytes, "cannot read retained Release CCDB: "));
    // The digest is compared before parsing, so altered text is reported as a difference from the
    // manifest and not as a parse error.
    if (hash::sha256_hex(text) != manifest.ccdb.sha256) {
        return refuse(Code::DirtyBuild, "retained Release CCDB differs from its committed manifest");
    }
    auto rows = documents::read_compile_database<documents::NativeCompileCommand>(text);
    if (!rows) {
        return refuse(Code::CcdbUnsupportedEntry,
                      fmt::format("cannot parse retained Release CCDB: {}", rows.error().message));
    }
    // The library roots come from the manifest, not from the caller, whose own list is dropped.
    // They are also added to the source roots, next to those the caller gave.
    ReleaseRoots committed = roots;
    committed.library_roots.clear();
    for (const documents::NativeRelinkLibraryRootManifest& root : manifest.library_roots) {
        committed.library_roots.emplace_back(root.canonical_path);
        committed.source_roots.emplace_back(root.canonical_path);
    }
    ReleaseCcdbGraph graph = ZARN_TRY(read_release_ccdb_graph(*rows, build, committed));
    // Equal bytes alone do not settle it, since the graph also depends on the roots passed in. Its
    // digest, row count and number of library objects must therefore match as well.
    if (graph.graph_sha256 != manifest.ccdb.command_graph_sha256 ||
        graph.rows.size() != manifest.ccdb.entry_count ||
        graph.library_entries.size() != manifest.library_objects.size()) {
        return refuse(Code::DirtyBuild, "retained Release CCDB graph differs from its committed manifest");
    }
    return graph;
}

// The identity check runs here before any file is read, and again inside signing, which can also
// be called by itself.
GateResult<AvrReleaseBaseline> capture_avr_release_baseline(const AvrReleaseBaselineRequest& request) {
    ZARN_TRY(check_identity(request));
    return sign_avr_release_baseline(request, capture_unsigned_avr_release_baseline(request));
}

// Takes the capture as a result, so a refused capture can be passed in as it is. An incomplete
// request identity is reported ahead of that refusal.
GateResult<AvrReleaseBaseline> sign_avr_release_baseline(const AvrReleaseBaselineRequest& request,
                                                         GateResult<AvrReleaseBaseline> unsigned_baseline) {
    ZARN_TRY(check_identity(request));
    AvrReleaseBaseline baseline = ZARN_TRY(std::move(unsigned_baseline));
    // The unsigned capture leaves this field unset, so it must be filled in before the manifest is
    // validated.
    baseline.manifest.dependency_content_signature = request.dependency_content_signature;
    ZARN_TRY(validate_native_relink_manifest(baseline.manifest));
    return baseline;
}

// Does neither the identity check nor the manifest validation; sign_avr_release_baseline does
// both. Checks of the request and the CCDB run in sequence until the graph exists, since the
// parallel work reads from it.
GateResult<AvrReleaseBaseline> capture_unsigned_avr_release_baseline(
    const AvrReleaseBaselineRequest& request) {
    const bool library_mode = !request.roots.library_roots.empty();
    // Decided from the request alone, so a sketch with no supported translation is refused before
    // the build is touched.
    const SketchTranslationMode mode = ZARN_TRY(
        select_sketch_translation_mode(request.source_bytes, request.include_analysis, library_mode));
    if (!is_safe_relative_path(request.backup_relative_path)) {
        return refuse(Code::InvalidPath, "baseline backup path is not a safe relative path");
    }
    const fs::path project = ZARN_TRY(require_ordinary_directory(request.project_dir));
    const fs::path build = ZARN_TRY(require_ordinary_directory(request.build_dir));
    ZARN_TRY(check_root_sketch(request, project));
    const NativeRelinkFileIdentity options =
        ZARN_TRY(file_identity_below_root(request.build_options_file, build));
    const NativeRelinkFileIdentity ccdb_identity =
        ZARN_TRY(file_identity_below_root(request.release_ccdb, build));
    if (ccdb_identity.size > k_max_ccdb_bytes) {
        return refuse(Code::CcdbUnsupportedEntry, "Release CCDB exceeds the bounded Phase 1 size");
    }
    const std::string ccdb_text = ZARN_TRY(
        read_bounded_text(request.release_ccdb, k_max_ccdb_bytes, "cannot read Release CCDB as UTF-8: "));
    auto rows = documents::read_compile_database<documents::NativeCompileCommand>(ccdb_text);
    if (!rows) {
        return refuse(Code::CcdbUnsupportedEntry,
                      fmt::format("cannot parse Release CCDB: {}", rows.error().message));
    }
    // From here on the graph must stay in place and unchanged until the threads have been joined:
    // they hold references into it.
    ReleaseCcdbGraph graph = ZARN_TRY(read_release_ccdb_graph(*rows, build, request.roots));
    // The file identities rest on nothing the library graph proves: they are taken while it is proven.
    using Identities = GateResult<std::vector<NativeRelinkFileIdentity>>;
    // The order of the five fixed paths is a contract with the code below: 0 core archive, 1 core
    // cache file, 2 sketch object, 3 sketch depfile, 4 EEP output. On an early return, the
    // destructor of a std::async future waits for its task, so the locals captured by reference
    // outlive the thread as long as they are declared before the future.
    std::future<std::pair<Identities, Identities>> identities = std::async(std::launch::async, [&] {
        return std::pair{identify_files_below_root(
                             {request.core_archive, build / ".zarn-core-cache.json", graph.sketch_object,
                              depfile_of(graph.sketch_object), request.eep_output},
                             build),
                         identify_files_below_root(request.artifacts, build)};
    });
    // A copy, because the object counts are raised in it and its roots are moved into the
    // manifest, while the graph handed back keeps its own list.
    std::vector<AdmittedLibraryRoot> admitted = graph.admitted_roots;
    // Dependencies may come from source, library or tool roots, so the three lists are joined into
    // one.
    Paths managed = request.roots.source_roots;
    managed.insert(managed.end(), request.roots.library_roots.begin(), request.roots.library_roots.end());
    managed.insert(managed.end(), request.roots.tool_roots.begin(), request.roots.tool_roots.end());
    const GateResult<ManagedRoots> dependency_roots = resolved_dependency_roots(managed);
    const FilesBelowRoot build_files(build);
    // Refers into the graph's rows and is read by the recipe thread, so the graph may be moved
    // only after that thread is done.
    const documents::NativeCompileCommand& sketch_row = graph.rows[graph.sketch_index];
    // The sketch comes first and is the one unit whose last field is true; library units follow in
    // the graph's order with false.
    std::vector<DepfileTranslationUnit> units{
        {graph.sketch_source, graph.sketch_object, depfile_of(graph.sketch_object),
         fs::path(std::string(text::trim_white_space(sketch_row.directory))), true}};
    for (const ReleaseLibraryEntry& entry : graph.library_entries) {
        units.push_back(
            {entry.unit.source, entry.unit.object, entry.unit.depfile, entry.unit.directory, false});
    }
    // The library-use proof reads what the objects' capture reads but nothing it yields: it runs beside
    // it, and its refusal still comes after theirs.
    std::future<GateResult<void>> proven = std::async(std::launch::async, [&] {
        return prove_library_roots_used(request.include_analysis.headers, admitted, units, managed);
    });
    // The recipes are checked beside both, their refusals after the proof's.
    const fs::path elf = build / (request.project_name + ".elf");
    const fs::path hex = build / (request.project_name + ".hex");
    // `elf` and `hex` are declared before this future so that they still exist if an early return
    // has to wait for the task.
    std::future<GateResult<ReleaseRecipeContract>> recipe_checked =
        std::async(std::launch::async, [&]() -> GateResult<ReleaseRecipeContract> {
            const Arguments sketch_arguments = ZARN_TRY(require_phase1_arguments(sketch_row));
            std::vector<fs::path> library_object_paths;
            for (const ReleaseLibraryEntry& entry : graph.library_entries) {
                library_object_paths.push_back(entry.unit.object);
            }
            return check_release_recipe_contract(ReleaseRecipeInputs{
                request.property_contract_sha256, request.combine_pattern, request.objcopy_eep_command,
                request.objcopy_hex_command, request.size_command, build, elf, request.eep_output, hex,
                request.core_archive, graph.sketch_object, library_object_paths, request.roots.tool_roots,
                sketch_arguments});
        });
    // Each object is read and hashed on its own thread; the refusals are taken in the objects' order.
    std::vector<GateResult<NativeRelinkLibraryObjectManifest>> captured(
        graph.library_entries.size(), refuse(Code::MissingFile, "library object was not captured"));
    // A task touches only its own slot. The build files and dependency roots are shared by all
    // tasks but only read.
    runtime::run_in_parallel(captured.size(), [&](std::size_t index) {
        captured[index] =
            capture_library_object(graph.library_entries[index], build_files, dependency_roots);
        return true;
    });
    std::vector<NativeRelinkLibraryObjectManifest> library_objects;
    for (GateResult<NativeRelinkLibraryObjectManifest>& object : captured) {
        library_objects.push_back(ZARN_TRY(std::move(object)));
    }
    // Taken after the objects' refusals. It also ends the thread that reads `admitted`, which the
    // next loop changes, so the two must not be swapped.
    ZARN_TRY(proven.get());
    // Counts the objects per library root: entries with root indexes 0, 0 and 1 add two to the
    // first root and one to the second.
    for (const ReleaseLibraryEntry& entry : graph.library_entries) {
        ++admitted[entry.library_root_index].root.object_count;
    }
    ReleaseRecipeContract recipe = ZARN_TRY(recipe_checked.get());
    // The identities come last, so their refusals give way to those of the objects, the library
    // proof and the recipe; the fixed files go before the artifacts.
    auto [fixed_identities, artifact_identities] = identities.get();
    const std::vector<NativeRelinkFileIdentity> fixed = ZARN_TRY(std::move(fixed_identities));
    std::vector<NativeRelinkFileIdentity> artifacts = ZARN_TRY(std::move(artifact_identities));
    std::set<std::string> artifact_paths;
    // Duplicates are found by the path relative to the build root, so two spellings that lead to
    // the same relative path count as one file listed twice.
    for (const NativeRelinkFileIdentity& artifact : artifacts) {
        if (!artifact_paths.insert(artifact.relative_path).second) {
            return refuse(Code::InvalidManifest, "baseline artifact list contains a duplicate path");
        }
    }
    // Sorting makes the manifest's output list independent of the order in which the request names
    // the artifacts.
    std::ranges::sort(artifacts, {}, &NativeRelinkFileIdentity::relative_path);
    // The names carry no folder, so for project `Blink` both `Blink.elf` and `Blink.hex` must be
    // listed and lie directly in the build root.
    if (!artifact_paths.contains(request.project_name + ".elf") ||
        !artifact_paths.contains(request.project_name + ".hex")) {
        return refuse(Code::InvalidManifest,
                      "baseline must explicitly contain the current project ELF and HEX");
    }
    // The manifest records the translated sketch relative to the build root, so a source outside
    // it cannot be expressed and is refused.
    const std::optional<fs::path> sketch_source = path_below(graph.sketch_source, build);
    if (!sketch_source) {
        return refuse(Code::InvalidPath, "CCDB sketch translation escaped build root");
    }

    NativeRelinkManifest manifest;
    manifest.schema_version = 3;
    manifest.engine_contract = "zarn-native-relink-avr-release-compile-only-v2";
    // Follows the same test as the translation mode: one or more library roots in the request
    // select the library class, even if no library object was compiled.
    manifest.capability_class = library_mode ? "avr-release-bounded-library-objects-plus-single-sketch-v1"
                                             : "avr-release-core-archive-plus-single-sketch";
    manifest.canonical_fqbn = request.board.text();
    manifest.profile = "release";
    manifest.build_signature = request.build_signature;
    manifest.cli_version = request.cli_version;
    manifest.toolchain_key = request.toolchain_key;
    manifest.toolchain_identity_generation = request.toolchain_identity_generation;
    manifest.access_mode = request.access_mode;
    manifest.authorization_key = request.authorization_key;
    manifest.project_name = request.project_name;
    manifest.canonical_project_dir = text::to_valid_utf8(project.string());
    manifest.canonical_build_dir = text::to_valid_utf8(build.string());
    manifest.build_options_sha256 = options.sha256;
    manifest.recipe = {recipe.property_contract_sha256, recipe.combine_sha256, recipe.objcopy_eep_sha256,
                       recipe.objcopy_hex_sha256,       recipe.size_sha256,    recipe.archive_file};
    // Filled by position, so a change to the field order of the manifest type has to be mirrored
    // here. The object count is read before `library_objects` is moved away below.
    manifest.ccdb = {"release-ccdb-v2",      ccdb_identity.size,          ccdb_identity.sha256,
                     graph.rows.size(),      graph.graph_sha256,          slash_form(sketch_source->string()),
                     fixed[2].relative_path, graph.sketch_command_sha256, fixed[3].sha256,
                     library_objects.size()};
    manifest.core_archive = fixed[0];
    manifest.core_cache_identity = fixed[1];
    manifest.library_tree_signature = request.library_tree_signature;
    // Leaves the entries of `admitted` moved from; it has to come after the counts were raised,
    // and nothing reads them afterwards.
    for (AdmittedLibraryRoot& root : admitted) {
        manifest.library_roots.push_back(std::move(root.root));
    }
    manifest.library_objects = std::move(library_objects);
    manifest.include_analysis = request.include_analysis;
    manifest.translation_contract = mode.contract;
    // Both forms of the source are hashed, the exact bytes and the normalized ones, next to the
    // backup path that was checked at the start.
    manifest.last_source = {hash::sha256_hex(request.source_bytes),
                            hash::sha256_hex(request.normalized_source_bytes), request.backup_relative_path};
    manifest.sketch_object = fixed[2];
    manifest.sketch_depfile_sha256 = fixed[3].sha256;
    manifest.outputs = {std::move(artifacts), fixed[4], request.size_summary};
    // The graph can be moved now because every task that refers to it has been joined.
    return AvrReleaseBaseline{std::move(manifest), std::move(graph), std::move(recipe)};
}

}  // namespace zarn::engine::native_relink::avr
