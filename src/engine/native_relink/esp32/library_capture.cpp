/*
 * Builds, replays and seals the evidence that lets an ESP32 library build be linked again. A
 * capture resolves the roots, reads the compile database, sorts its rows into sketch, Core and
 * library units, matches them against the link inputs, and ends by rechecking the cached files and
 * validating the manifest. Replay makes a fresh capture and demands that it equal the committed
 * manifest except for the content of the sketch source and object. Sealing takes that replay after
 * the native link has written its outputs and inspects the recorded state once more. One
 * CaptureRun carries the roots, caches and partial results through the capture steps, whose order
 * matters because later steps read what earlier ones filled.
 */
#include "engine/native_relink/esp32/library_capture.hpp"

#include <map>
#include <set>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/esp32/evidence_text.hpp"
#include "engine/native_relink/esp32/library_manifest.hpp"
#include "engine/native_relink/esp32/library_tree.hpp"
#include "engine/native_relink/esp32/native_link_command.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using documents::Esp32LibraryRelinkManifest;
using Kind = Esp32LibraryRelinkErrorKind;

// Inclusive byte and row ceilings. The depfile bound is used by the capture and again by the seal,
// so both judge such a file alike.
constexpr std::uint64_t k_ccdb_bytes = 16 * 1024 * 1024;
constexpr std::size_t k_max_rows = 4096;
constexpr std::uint64_t k_source_bytes = 33'554'432;
constexpr std::uint64_t k_object_bytes = 67'108'864;
constexpr std::uint64_t k_depfile_bytes = 4'194'304;
constexpr std::uint64_t k_archive_bytes = 268'435'456;
constexpr std::uint64_t k_dependency_bytes = 67'108'864;

// Appends each root whose path text is not there yet.
void append_distinct(std::vector<fs::path>& list, std::span<const fs::path> roots) {
    for (const fs::path& root : roots) {
        const std::string key = evidence_path_text(root);
        // Existing entries keep their place and a repeated root is dropped, so the order of the
        // calls decides the order of the list.
        if (std::ranges::none_of(list, [&](const fs::path& kept) { return evidence_path_text(kept) == key; })) {
            list.push_back(root);
        }
    }
}

bool identity_holds(const Esp32LibraryCaptureIdentity& identity) {
    // Values made only of white space count as missing. This runs before any disk access.
    return identity.board.is_esp32() && !text::trim_white_space(identity.build_signature).empty() &&
           !text::trim_white_space(identity.toolchain_key).empty() &&
           hash::is_sha256_hex(identity.property_contract_sha256);
}

// A library root owns a dependency known only by its path text when the text lies at or below it.
bool text_lies_below(const std::string& path_text, const std::string& root_text) {
    return path_text::is_same_or_below(fs::path(path_text), fs::path(root_text));
}

// The running state of one capture besides its result.
struct CaptureRun {
    const Esp32LibraryCaptureIdentity& identity;
    // Canonical form of the build folder; the checks on captured paths compare with this one, not
    // with the caller's spelling.
    fs::path build;
    std::vector<fs::path> library_roots;
    std::vector<fs::path> tool_roots;
    std::vector<fs::path> working_roots;
    // Response-file roots as the caller listed them, used for the native link. The response_roots
    // below are the wider set used for compile rows.
    std::vector<fs::path> response_roots_given;
    std::vector<fs::path> source_roots;
    std::vector<fs::path> response_roots;
    WorkingDirectoryCache working_dirs;
    CompilerIdentityCache compilers;
    // These two maps together keep source and object one to one across all rows.
    std::map<std::string, std::string> object_of_source;
    std::map<std::string, std::string> source_of_object;
    // Flat list of texts behind the command graph digest; its order is part of the digest.
    std::vector<std::string> command_graph;
    std::optional<documents::Esp32SketchTranslationUnitEvidence> sketch;
    std::vector<documents::Esp32LibraryTranslationUnitEvidence> library_units;
    std::size_t core_units = 0;
    // Indexes into library_roots, so comparing the two sizes tells whether a root is still
    // unproven.
    std::set<std::size_t> proven_roots;
    Esp32LibraryCapture result;
};

EvidenceResult<void> prepare_roots(CaptureRun& run) {
    const Esp32LibraryCaptureIdentity& identity = run.identity;
    auto build = canonicalize_root(identity.build_dir, "ESP32 build directory");
    if (!build) {
        return std::unexpected(build.error());
    }
    run.build = *build;
    auto libraries = canonicalize_root_list(identity.library_roots, "library root", 16);
    if (!libraries) {
        return std::unexpected(libraries.error());
    }
    run.library_roots = *std::move(libraries);
    // Library properties are checked for each root before the costlier hashing of whole trees
    // begins.
    for (const fs::path& root : run.library_roots) {
        if (auto checked = check_library_properties_semantics(root); !checked) {
            return checked;
        }
    }
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    for (const fs::path& root : run.library_roots) {
        auto tree = hash_esp32_library_tree(root);
        if (!tree) {
            return std::unexpected(tree.error());
        }
        files += tree->file_count.value;
        bytes += tree->total_bytes;
        // The totals run across all roots and are tested after each one, so several trees that
        // pass singly can still fail together, and no further tree is hashed after that.
        if (files > k_max_library_tree_files || bytes > k_max_library_tree_bytes) {
            return evidence_failure(Kind::bound_exceeded, "aggregate library-tree evidence exceeds its bounds");
        }
        run.result.manifest.library_roots.push_back(*std::move(tree));
    }
    // Each row binds an input list to the member that receives its canonical form. The dependency
    // roots land in the result, since the seal needs them after this run is gone.
    const struct {
        const std::vector<fs::path>& given;
        std::string_view label;
        std::size_t max;
        std::vector<fs::path>& into;
    } lists[] = {{identity.tool_roots, "tool root", 32, run.tool_roots},
                 {identity.working_roots, "working root", 32, run.working_roots},
                 {identity.native_link_response_roots, "native link response root", 32, run.response_roots_given},
                 {identity.dependency_roots, "dependency root", 64, run.result.admitted_dependency_roots}};
    for (const auto& list : lists) {
        auto roots = canonicalize_root_list(list.given, list.label, list.max);
        if (!roots) {
            return std::unexpected(roots.error());
        }
        list.into = *std::move(roots);
    }
    std::vector<fs::path>& admitted = run.result.admitted_dependency_roots;
    // A copy is needed because the admitted list is cleared and refilled: dependency roots first,
    // then library and tool roots, with repeats dropped.
    const std::vector<fs::path> dependency_roots = admitted;
    admitted.clear();
    append_distinct(admitted, dependency_roots);
    append_distinct(admitted, run.library_roots);
    append_distinct(admitted, run.tool_roots);
    run.source_roots = admitted;
    // Sources may also lie in the build folder, where the generated sketch source lives. The
    // admitted dependency roots stay without it.
    append_distinct(run.source_roots, std::span(&run.build, 1));
    run.response_roots = admitted;
    run.response_roots.insert(run.response_roots.end(), run.tool_roots.begin(), run.tool_roots.end());
    return {};
}

EvidenceResult<std::vector<CcdbEntry>> read_rows(CaptureRun& run) {
    const std::vector<fs::path> build_root{run.build};
    // The database is the first file to enter the cache, so its hash is part of the final recheck.
    auto ccdb = capture_file_evidence(run.result.cache, run.identity.ccdb_path, build_root, k_ccdb_bytes,
                                      EmptyFile::refused, "compile_commands.json");
    if (!ccdb) {
        return std::unexpected(ccdb.error());
    }
    run.result.manifest.ccdb = ccdb->evidence;
    // The text is read separately from the hashing pass, again under the same bound. Invalid UTF-8
    // is refused before the JSON reader sees it.
    auto text = platform::fs::read_regular_file_bounded(ccdb->path, k_ccdb_bytes);
    if (!text || !text::is_valid_utf8(*text)) {
        return evidence_failure(Kind::invalid_ccdb, "cannot read compile_commands.json: " +
                                                        (text ? std::string("stream did not contain valid UTF-8")
                                                              : text.error().message));
    }
    auto rows = json::read_document<std::vector<CcdbEntry>>(*text);
    if (!rows) {
        return evidence_failure(Kind::invalid_ccdb, "compile_commands.json is invalid: " + rows.error().message);
    }
    // An empty database is refused here, so the row loop runs at least once.
    if (rows->empty() || rows->size() > k_max_rows) {
        return evidence_failure(Kind::bound_exceeded, "CCDB entry count is outside the bounded contract");
    }
    return *std::move(rows);
}

EvidenceResult<void> record_unit(CaptureRun& run, Esp32CcdbCommand command) {
    CapturedFileCache& cache = run.result.cache;
    const std::vector<fs::path> build_root{run.build};
    const std::string source = evidence_path_text(command.source);
    const std::string object = evidence_path_text(command.object);
    // try_emplace keeps the first object recorded for a source, so a different second object shows
    // up as a mismatch. The reverse map catches two sources that write one object; a repeat of the
    // same pair passes both tests.
    if (const auto seen = run.object_of_source.try_emplace(source, object).first; seen->second != object) {
        return evidence_failure(Kind::ambiguous_graph, "one CCDB source maps to multiple objects");
    }
    if (const auto seen = run.source_of_object.try_emplace(object, source).first; seen->second != source) {
        return evidence_failure(Kind::ambiguous_graph, "one CCDB object has multiple source owners");
    }
    // The triple is added before the unit is classified, so Core commands count in the graph
    // digest although their files are not captured here.
    run.command_graph.insert(run.command_graph.end(), {source, object, command.command_sha256});
    // The folder just below the build directory, lower-cased, tells the kind of the unit: sketch,
    // core or libraries.
    const std::optional<std::string> first = first_component_under(command.object, run.build);
    // Object and depfile must lie in the build folder, while the roots allowed for the source
    // depend on the kind of unit. The array holds source, object and depfile in that order, and
    // the callers index it that way.
    const auto capture_three = [&](Roots source_roots, std::string_view kind)
        -> EvidenceResult<std::array<Esp32LibraryFileEvidence, 3>> {
        auto s = capture_file_evidence_record(cache, command.source, source_roots, k_source_bytes, fmt::format("{} source", kind));
        if (!s) {
            return std::unexpected(s.error());
        }
        auto o = capture_file_evidence_record(cache, command.object, build_root, k_object_bytes, fmt::format("{} object", kind));
        if (!o) {
            return std::unexpected(o.error());
        }
        auto d = capture_file_evidence_record(cache, command.depfile, build_root, k_depfile_bytes, fmt::format("{} depfile", kind));
        if (!d) {
            return std::unexpected(d.error());
        }
        return std::array{*s, *o, *d};
    };
    // Another source compiled below build/sketch does not match and falls through. It then ends in
    // an error, either for lack of an owning library root or because its object is not below
    // build/libraries.
    if (first == "sketch" && text::to_ascii_lowercase(path_text::path_to_text(command.source)).ends_with(".ino.cpp")) {
        if (run.sketch) {
            return evidence_failure(Kind::ambiguous_graph, "CCDB contains more than one sketch translation unit");
        }
        auto files = capture_three(run.source_roots, "sketch");
        if (!files) {
            return std::unexpected(files.error());
        }
        run.sketch = {(*files)[0], (*files)[1], (*files)[2], command.command_sha256, std::move(command.dependencies)};
        return {};
    }
    // Core units are only counted here; the capture later adds a digest of their dependency
    // content to the graph.
    if (first == "core") {
        ++run.core_units;
        return {};
    }
    auto owner = find_owning_library_root(command.source, run.library_roots);
    if (!owner) {
        return std::unexpected(owner.error());
    }
    // The outer result tells whether the lookup worked, the inner optional whether a root owns the
    // source. Having no owner is an error at this point, since sketch and Core rows have already
    // returned.
    if (!*owner) {
        return evidence_failure(Kind::path_escape, "non-Core CCDB source is outside every admitted library root: " +
                                                       path_text::path_to_text(command.source));
    }
    if (first != "libraries") {
        return evidence_failure(Kind::path_escape,
                                "library source does not map to build/libraries: " + path_text::path_to_text(command.object));
    }
    if (run.library_units.size() >= k_max_library_units) {
        return evidence_failure(Kind::bound_exceeded, "library translation-unit count exceeds the bounded contract");
    }
    // A library with headers only compiles no source of its own, so a dependency of another
    // library unit can prove its root. Sketch and Core rows return earlier and prove none.
    for (const Esp32LibraryFileEvidence& dependency : command.dependencies) {
        std::optional<std::size_t> proven;
        for (std::size_t index = 0; index < run.library_roots.size(); ++index) {
            if (!text_lies_below(dependency.path, evidence_path_text(run.library_roots[index]))) {
                continue;
            }
            // The loop goes on after the first match to find overlaps. With roots /l/A and
            // /l/A/sub, the file /l/A/sub/x.h matches both and is refused, as it could not be
            // assigned to one library.
            if (proven) {
                return evidence_failure(Kind::ambiguous_graph,
                                        "source belongs to overlapping library roots: " + dependency.path);
            }
            proven = index;
        }
        if (proven) {
            run.proven_roots.insert(*proven);
        }
    }
    run.proven_roots.insert(**owner);
    // The source is captured against its owner alone, which is narrower than the full list of
    // library roots.
    const std::vector<fs::path> own_root{run.library_roots[**owner]};
    auto files = capture_three(own_root, "library");
    if (!files) {
        return std::unexpected(files.error());
    }
    run.library_units.push_back({json::usize{**owner}, (*files)[0], (*files)[1], (*files)[2], command.command_sha256,
                                 std::move(command.dependencies)});
    return {};
}

EvidenceResult<void> record_link_inputs(CaptureRun& run) {
    const Esp32LibraryCaptureIdentity& identity = run.identity;
    Esp32LibraryRelinkManifest& manifest = run.result.manifest;
    const std::vector<fs::path> build_root{run.build};
    auto archive = capture_file_evidence_record(run.result.cache, identity.core_archive, build_root, k_archive_bytes,
                                                "Core archive");
    if (!archive) {
        return std::unexpected(archive.error());
    }
    manifest.core_archive = *archive;
    // Both paths are taken in the caller's spelling, so they have to be given in the same form for
    // the component to be found.
    if (first_component_under(identity.core_archive, identity.build_dir) != "core") {
        return evidence_failure(Kind::path_escape, "Core archive is not below build/core");
    }
    if (identity.ordered_link_inputs.empty() || identity.ordered_link_inputs.size() > k_max_link_inputs) {
        return evidence_failure(Kind::bound_exceeded, "ordered link-input count is outside the bounded contract");
    }
    // The sketch is read without a test: the caller has to make sure it was found before calling
    // this.
    std::set<std::string> expected{run.sketch->object.path};
    for (const auto& unit : run.library_units) {
        expected.insert(unit.object.path);
    }
    std::set<std::string> seen;
    for (const fs::path& input : identity.ordered_link_inputs) {
        auto object = capture_file_evidence(run.result.cache, input, build_root, k_object_bytes, EmptyFile::refused,
                                            "ordered link object");
        if (!object) {
            return std::unexpected(object.error());
        }
        const std::string extension = path_text::path_to_text(object->path.extension());
        if (extension != ".o" && extension != ".O") {
            return evidence_failure(Kind::invalid_input, "ordered link input is not an object file");
        }
        // The duplicate test uses the recorded canonical text, so two spellings of one object are
        // caught.
        if (!seen.insert(object->evidence.path).second) {
            return evidence_failure(Kind::ambiguous_graph, "ordered link inputs contain a duplicate object");
        }
        // The manifest keeps the caller's order, which matters to the link, while the set beside
        // it serves only the coverage test.
        manifest.ordered_link_inputs.push_back(object->evidence.path);
    }
    // Both directions count. With objects s.o, a.o and b.o, a list lacking b.o fails, and so does
    // one with an added Core object, because Core comes in through its archive.
    if (seen != expected) {
        return evidence_failure(Kind::ambiguous_graph, "ordered link inputs do not exactly cover sketch plus library objects");
    }
    return {};
}

EvidenceResult<void> reverify_captured_evidence(const CapturedFileCache& cache) {
    // The entries are copied out of the map because the chunked check needs a contiguous span.
    std::vector<CapturedFileEntry> entries;
    for (const auto& [key, entry] : cache.entries) {
        entries.push_back(entry);
    }
    return check_in_chunks<CapturedFileEntry>(entries, [](const CapturedFileEntry& entry) {
        // Each entry is judged by the tightest byte bound and the strictest empty-file rule that
        // any of its captures asked for.
        return recheck_captured_file(entry.evidence, entry.byte_bound, entry.empty, "reused manifest evidence");
    });
}

// The text of a path as the manifest records it, for comparing a fresh canonical path with it.
bool same_path_text(const fs::path& canonical, const std::string& recorded) {
    return evidence_path_text(canonical) == evidence_path_text(std::string_view(recorded));
}

}  // namespace

EvidenceResult<Esp32LibraryCapture> capture_esp32_library_evidence(const Esp32LibraryCaptureIdentity& identity) {
    if (!identity_holds(identity)) {
        return evidence_failure(Kind::invalid_input, "capture identity is incomplete or is not ESP32");
    }
    // The initializers follow the field order of CaptureRun, with the 0 standing for core_units; a
    // field added to the struct needs its place here too.
    CaptureRun run{identity, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 0, {}, {}};
    if (auto prepared = prepare_roots(run); !prepared) {
        return std::unexpected(prepared.error());
    }
    auto rows = read_rows(run);
    if (!rows) {
        return std::unexpected(rows.error());
    }
    // The roots must be ready before the first row is parsed. The caches are shared by all rows,
    // so later rows can build on what earlier ones recorded.
    const CcdbRowRoots roots{run.build, run.source_roots, run.tool_roots, run.working_roots, run.response_roots,
                             run.result.admitted_dependency_roots};
    const CcdbRowCaches caches{run.result.cache, run.result.core_dependencies, run.working_dirs, run.compilers};
    // Rows are handled in file order, and the first bad one ends the whole capture.
    for (const CcdbEntry& row : *rows) {
        auto command = parse_esp32_ccdb_row(row, roots, caches);
        if (!command) {
            return std::unexpected(command.error());
        }
        if (auto recorded = record_unit(run, *std::move(command)); !recorded) {
            return std::unexpected(recorded.error());
        }
    }
    // Working folders and compilers were cached while the rows were parsed, so they are checked
    // once more after the last row.
    if (auto reused = reverify_working_directories(run.working_dirs); !reused) {
        return std::unexpected(reused.error());
    }
    if (auto reused = reverify_compilers(run.compilers, run.tool_roots); !reused) {
        return std::unexpected(reused.error());
    }
    // This test has to precede record_link_inputs, which reads the sketch object.
    if (!run.sketch) {
        return evidence_failure(Kind::invalid_ccdb, "CCDB has no unique sketch translation unit");
    }
    if (run.core_units == 0 || run.library_units.empty()) {
        return evidence_failure(Kind::invalid_ccdb, "CCDB must contain Core and library translation units");
    }
    // The set holds distinct root indexes, so a smaller size means that at least one admitted
    // library took no visible part in the build.
    if (run.proven_roots.size() < run.library_roots.size()) {
        return evidence_failure(Kind::ambiguous_graph, "an admitted library root is not proven by a selected source or depfile");
    }
    // This waits for the end of the row loop, because the unique Core dependencies come from the
    // parsed rows.
    auto core_content = digest_core_dependency_content(run.result.core_dependencies.unique_dependencies,
                                                       run.result.admitted_dependency_roots, run.result.cache);
    if (!core_content) {
        return std::unexpected(core_content.error());
    }
    // The fixed marker text sets the content digest apart from the command triples. It has to be
    // appended before the graph is digested below.
    run.command_graph.insert(run.command_graph.end(), {"<core-dependency-content>", *core_content});
    if (auto linked = record_link_inputs(run); !linked) {
        return std::unexpected(linked.error());
    }
    Esp32LibraryRelinkManifest& manifest = run.result.manifest;
    // The list is complete only after record_link_inputs has run. Different label strings separate
    // the two digests, so equal lists under both would not share a value.
    manifest.ordered_link_inputs_sha256 = hash::contract_digest("zarn-esp32-library-link-order-v1", manifest.ordered_link_inputs);
    manifest.command_graph_sha256 = hash::contract_digest("zarn-esp32-library-command-graph-v1", run.command_graph);
    auto native_link = capture_esp32_native_link(
        identity.native_link_argv, identity.native_link_working_dir, run.build, identity.project_name,
        identity.core_archive, identity.ordered_link_inputs,
        {run.tool_roots, run.working_roots, run.response_roots_given}, run.result.cache);
    if (!native_link) {
        return std::unexpected(native_link.error());
    }
    manifest.schema_version = k_esp32_library_manifest_schema;
    manifest.evidence_contract = k_esp32_library_evidence_contract;
    manifest.canonical_fqbn = identity.board.text();
    manifest.build_signature = identity.build_signature;
    manifest.toolchain_key = identity.toolchain_key;
    manifest.property_contract_sha256 = identity.property_contract_sha256;
    manifest.project_name = identity.project_name;
    manifest.canonical_build_dir = evidence_path_text(run.build);
    // The units are moved out only now, since record_link_inputs still needed their object paths.
    manifest.sketch = *std::move(run.sketch);
    manifest.library_units = std::move(run.library_units);
    manifest.native_link = *std::move(native_link);
    // This comes after the native link capture, which also works with the cache, so its files are
    // part of the recheck.
    if (auto rechecked = reverify_captured_evidence(run.result.cache); !rechecked) {
        return std::unexpected(rechecked.error());
    }
    // Validation needs the finished manifest and is therefore the last step before the result is
    // handed over.
    if (auto valid = validate_esp32_library_manifest(manifest); !valid) {
        return std::unexpected(valid.error());
    }
    return std::move(run.result);
}

EvidenceResult<Esp32LibraryRelinkManifest> resolve_evidence_from_ccdb(const Esp32LibraryCaptureIdentity& identity) {
    auto capture = capture_esp32_library_evidence(identity);
    if (!capture) {
        return std::unexpected(capture.error());
    }
    // The cache and dependency lists are dropped here, so this result alone cannot be sealed.
    return std::move(capture->manifest);
}

EvidenceResult<Esp32LibraryReplay> replay_esp32_library_sketch(const Esp32LibraryRelinkManifest& committed,
                                                               const Esp32LibraryCaptureIdentity& identity) {
    // The committed manifest is validated first, so a malformed one costs no capture.
    if (auto valid = validate_esp32_library_manifest(committed); !valid) {
        return std::unexpected(valid.error());
    }
    auto fresh = capture_esp32_library_evidence(identity);
    if (!fresh) {
        return std::unexpected(fresh.error());
    }
    // The seal rechecks files from the cache entries; an overfull cache would leave some of them
    // out, so the replay stops before a link is started.
    if (!fresh->cache.retained_all) {
        return evidence_failure(Kind::bound_exceeded,
                                "final refresh seal cannot retain every captured file within its bounded cache");
    }
    // Hash and size of the sketch source and object are taken over from the committed manifest
    // because these may change. Their paths and the depfile hash are not, so a sketch that gains
    // an include fails the comparison below.
    Esp32LibraryRelinkManifest candidate = fresh->manifest;
    candidate.sketch.source.sha256 = committed.sketch.source.sha256;
    candidate.sketch.source.size = committed.sketch.source.size;
    candidate.sketch.object.sha256 = committed.sketch.object.sha256;
    candidate.sketch.object.size = committed.sketch.object.size;
    const std::string source = evidence_path_text(std::string_view(committed.sketch.source.path));
    if (source != evidence_path_text(std::string_view(fresh->manifest.sketch.source.path))) {
        return evidence_failure(Kind::evidence_mismatch, "sketch source path changed during ESP32 library replay");
    }
    const auto committed_positions = evidence_path_positions(committed.sketch.dependencies, source);
    const auto candidate_positions = evidence_path_positions(candidate.sketch.dependencies, source);
    // The sketch source is also listed among its own dependencies with its content hash. Exactly
    // one such record must exist on each side, otherwise it would be unclear which one to exempt.
    if (committed_positions.size() != 1 || candidate_positions.size() != 1) {
        return evidence_failure(Kind::evidence_mismatch, "sketch depfile does not bind exactly one generated sketch source");
    }
    candidate.sketch.dependencies[candidate_positions.front()] = committed.sketch.dependencies[committed_positions.front()];
    // The whole manifests are compared. If only the sketch text grew from 10 to 12 bytes, the
    // candidate now carries 10 again and passes, while a changed library header still differs.
    if (candidate != committed) {
        return evidence_failure(Kind::evidence_mismatch,
                                "immutable ESP32 library/Core/link evidence changed during sketch replay");
    }
    const auto& link = fresh->manifest.native_link;
    // The sealed command is copied from the fresh manifest before that is moved into the result.
    // The returned capture keeps the new sketch values, not the substituted ones.
    Esp32SealedLinkCommand sealed{fs::path(link.working_directory), fs::path(link.executable.path), link.argv};
    return Esp32LibraryReplay{*std::move(fresh), std::move(sealed)};
}

// The replay is taken by value, so its evidence is used up by one seal.
EvidenceResult<Esp32LibraryRelinkManifest> seal_esp32_final_refresh(Esp32LibraryReplay replay) {
    Esp32LibraryCapture& capture = replay.capture;
    const Esp32LibraryRelinkManifest& manifest = capture.manifest;
    if (auto valid = validate_esp32_library_manifest(manifest); !valid) {
        return std::unexpected(valid.error());
    }
    for (const auto& recorded : manifest.library_roots) {
        auto root = canonicalize_root(fs::path(recorded.path), "final refresh seal library root");
        if (!root) {
            return std::unexpected(root.error());
        }
        // A recorded path that now resolves elsewhere is refused even if the other folder has the
        // same content.
        if (!same_path_text(*root, recorded.path)) {
            return evidence_failure(Kind::evidence_mismatch, "library root identity changed after the complete pre-link refresh");
        }
        if (auto checked = check_library_properties_semantics(*root); !checked) {
            return std::unexpected(checked.error());
        }
        // The tree is hashed in full again and compared as a whole record, so added files count as
        // well as changed ones.
        auto tree = hash_esp32_library_tree(*root);
        if (!tree) {
            return std::unexpected(tree.error());
        }
        if (*tree != recorded) {
            return evidence_failure(Kind::evidence_mismatch, "library tree changed after the complete pre-link refresh: " +
                                                                 path_text::path_to_text(*root));
        }
    }
    auto build = canonicalize_root(fs::path(manifest.canonical_build_dir), "final refresh seal build directory");
    if (!build) {
        return std::unexpected(build.error());
    }
    if (!same_path_text(*build, manifest.canonical_build_dir)) {
        return evidence_failure(Kind::evidence_mismatch, "build directory identity changed after the complete pre-link refresh");
    }
    auto link_dir = canonicalize_root(fs::path(manifest.native_link.working_directory),
                                      "final refresh seal link working directory");
    if (!link_dir) {
        return std::unexpected(link_dir.error());
    }
    if (!same_path_text(*link_dir, manifest.native_link.working_directory)) {
        return evidence_failure(Kind::evidence_mismatch,
                                "native link working-directory identity changed after the complete pre-link refresh");
    }
    const std::vector<fs::path> build_root{*build};
    for (const auto& [recorded, label] : {std::pair{&manifest.native_link.elf_output, "final ESP32 ELF output"},
                                          std::pair{&manifest.native_link.map_output, "final ESP32 MAP output"}}) {
        // Size is unlimited here, but an empty output is refused. Both files must exist by now, so
        // sealing cannot come before the link.
        auto output = bounded_file_identity(fs::path(*recorded), build_root, UINT64_MAX, EmptyFile::refused, label);
        if (!output) {
            return std::unexpected(output.error());
        }
        if (!same_path_text(output->path, *recorded)) {
            return evidence_failure(Kind::evidence_mismatch, fmt::format("{} identity changed after the native link", label));
        }
    }
    std::vector<Esp32LibraryFileEvidence> depfiles;
    // The Core depfiles are taken from their own map and rechecked under the same bound as other
    // depfiles.
    for (const auto& [key, evidence] : capture.core_dependencies.core_depfiles) {
        depfiles.push_back(evidence);
    }
    if (auto rechecked = check_in_chunks<Esp32LibraryFileEvidence>(depfiles, [](const Esp32LibraryFileEvidence& evidence) {
            return recheck_captured_file(evidence, k_depfile_bytes, EmptyFile::refused, "final Core CCDB depfile evidence");
        });
        !rechecked) {
        return std::unexpected(rechecked.error());
    }
    std::vector<fs::path> dependencies;
    for (const auto& [key, path] : capture.core_dependencies.unique_dependencies) {
        dependencies.push_back(path);
    }
    const Roots admitted = capture.admitted_dependency_roots;
    // Each Core dependency is inspected again for links, kind, size and admitted root without
    // reading its content. Empty headers are accepted.
    if (auto present = check_in_chunks<fs::path>(dependencies, [&](const fs::path& path) -> EvidenceResult<void> {
            auto identity = bounded_file_identity(path, admitted, k_dependency_bytes, EmptyFile::allowed,
                                                  "Core compiler dependency");
            if (!identity) {
                return std::unexpected(identity.error());
            }
            return {};
        });
        !present) {
        return std::unexpected(present.error());
    }
    // The replay function tests this too, but the seal takes any replay object and relies on a
    // complete cache for the recheck below.
    if (!capture.cache.retained_all) {
        return evidence_failure(Kind::bound_exceeded,
                                "final refresh seal cannot retain every captured file within its bounded cache");
    }
    std::vector<CapturedFileEntry> entries;
    for (const auto& [key, entry] : capture.cache.entries) {
        entries.push_back(entry);
    }
    if (auto rechecked = check_in_chunks<CapturedFileEntry>(entries, [](const CapturedFileEntry& entry) {
            return recheck_captured_file(entry.evidence, entry.byte_bound, entry.empty, "final refresh seal evidence");
        });
        !rechecked) {
        return std::unexpected(rechecked.error());
    }
    // The manifest is moved out last, because the loops above read it through a reference into the
    // same capture.
    return std::move(capture.manifest);
}

}  // namespace zarn::engine::native_relink::esp32
