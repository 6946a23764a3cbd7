/*
 * Records a finished SAMD Release build as a manifest and later decides whether the build on disk
 * is still that one. Capture checks the translation proof, then computes the file identities, link
 * commands and compile database counts and checks the assembled manifest. Comparison computes the
 * same facts again from the current inputs, judges the environment first and file contents second,
 * and returns the canonical build folder. Verification runs that comparison before it clears
 * upload artifacts. Both directions share check_samd_release_inputs, check_samd_link_graph and
 * read_samd_ccdb, so a new rule in one of these affects capture and comparison alike.
 */
#include "engine/native_relink/samd/baseline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <vector>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/documents/compile_database.hpp"
#include "engine/native_relink/avr/path_guards.hpp"
#include "engine/native_relink/avr/sketch_translation.hpp"
#include "engine/native_relink/samd/command_graph.hpp"
#include "engine/native_relink/samd/file_identities.hpp"
#include "engine/native_relink/samd/manifest_check.hpp"
#include "engine/native_relink/samd/upload_artifacts.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/path_guard.hpp"

namespace zarn::engine::native_relink::samd {

namespace fs = std::filesystem;
using documents::SamdNativeRelinkManifest;
using documents::SamdTranslationProof;
using Kind = SamdNativeRelinkErrorKind;

namespace {

// Written into each new proof and compared by check_samd_translation_proof, so changing this text
// makes proofs that carry the old one fail.
constexpr std::string_view k_translation_contract = "zarn-direct-cpp-no-auto-prototypes-proof-v1";

std::string analyzer_identity(std::string_view analyzer_id) {
    std::string bytes = "zarn-samd-native-relink-translation-analyzer-v1";
    // The zero byte marks where the fixed label ends. Without it, a label ending in v1 with the id
    // "2x" would hash the same bytes as a label ending in v12 with the id "x".
    bytes.push_back('\0');
    bytes.append(analyzer_id);
    return hash::sha256_hex(bytes);
}

// The rows of the compile database: all, the one sketch unit, and those compiled from the Core roots.
struct CcdbCounts {
    // After a successful read, entries equals sketch plus core, because a row that is neither is
    // refused, and sketch is 1.
    std::uint64_t entries = 0;
    std::uint64_t sketch = 0;
    std::uint64_t core = 0;
};

// Declared here for the callers above its definition, which stands at the end of the file.
SamdResult<CcdbCounts> read_samd_ccdb(const SamdReleaseInputs& inputs);

}  // namespace

SamdResult<SamdTranslationProof> prove_samd_translation(std::string_view sketch_source) {
    auto analysis = avr::analyze_sketch_translation(sketch_source);
    if (!analysis) {
        return std::unexpected(samd_error_of(analysis.error()));
    }
    // The same hash fills the source and the translated slot, because a sketch that needs no
    // generated prototypes is its own translation.
    return SamdTranslationProof{std::string(k_translation_contract),
                                analysis->source_sha256,
                                analysis->source_sha256,
                                analyzer_identity(analysis->analyzer_id),
                                true,
                                {"arduino.h"}};
}

SamdResult<void> check_samd_translation_proof(const SamdTranslationProof& proof,
                                              std::string_view sketch_source,
                                              std::string_view translated_cpp) {
    const std::string source_sha = hash::sha256_hex(sketch_source);
    // The source is analysed again rather than taking the proof's word, so a proof also fails when
    // the analyzer now refuses the sketch or reports another id.
    auto analysis = avr::analyze_sketch_translation(sketch_source);
    // The analysis result must stay first in this chain: its analyzer id is read further down,
    // which is valid only after a successful analysis. Every mismatch ends in the same error,
    // whichever part failed.
    const bool bound = analysis && proof.contract == k_translation_contract &&
                       sketch_source == translated_cpp && proof.source_sha256 == source_sha &&
                       proof.translated_cpp_sha256 == source_sha &&
                       proof.analyzer_identity_sha256 == analyzer_identity(analysis->analyzer_id) &&
                       proof.functions_declared_before_use &&
                       proof.normalized_headers == std::vector<std::string>{"arduino.h"};
    if (!bound) {
        return refuse(Kind::TranslationUnsupported,
                      "SAMD translation proof does not bind this sketch source");
    }
    return {};
}

// The checks run from cheap to costly: binding, names and signature first, then folders, then the
// files. Their order decides which error a caller sees when several things are wrong.
SamdResult<CheckedSamdReleaseInputs> check_samd_release_inputs(const SamdReleaseInputs& inputs) {
    ZARN_TRY(check_samd_access_binding(inputs.access));
    if (!platform::fs::is_safe_file_name(inputs.project_name) || inputs.project_name.size() < 4 ||
        !inputs.project_name.ends_with(".ino")) {
        return refuse(Kind::InvalidPath, "project name must be one .ino leaf");
    }
    // White space alone counts as empty, but trimming serves this test only. The signature is
    // stored and compared with its exact bytes, so "dependencies" and "dependencies " are two
    // different signatures.
    if (text::trim_white_space(inputs.dependency_content_signature).empty()) {
        return refuse(Kind::InvalidManifest, "dependency content signature is empty");
    }
    const fs::path root = ZARN_TRY(resolve_managed_directory(inputs.managed_build_root));
    const fs::path build = ZARN_TRY(resolve_managed_directory(inputs.build_dir));
    // Both paths are resolved before they are compared. With a root of /builds, the folder
    // /builds/b1 passes, while /builds itself and /builds/x/b1 are refused.
    if (build == root || build.parent_path() != root) {
        return refuse(Kind::InvalidPath, "SAMD build must be a direct child of the managed build root");
    }
    // The resolved paths are dropped; this pass only requires that each of these files resolves
    // with the build folder as the sole permitted root.
    for (const fs::path* file : {&inputs.ccdb_path, &inputs.build_options_path, &inputs.generated_cpp_path,
                                 &inputs.sketch_object_path, &inputs.sketch_depfile_path,
                                 &inputs.fixed_variant_object_path, &inputs.core_archive_path,
                                 &inputs.elf_path, &inputs.map_path, &inputs.bin_path, &inputs.hex_path}) {
        ZARN_TRY(resolve_managed_file(*file, {build}));
    }
    auto variant = ZARN_TRY(samd_build_file_identity(inputs.fixed_variant_object_path, build));
    auto core = ZARN_TRY(samd_build_file_identity(inputs.core_archive_path, build));
    // The relative paths are fixed, so an archive at another place inside the build is refused
    // even though it resolved above.
    if (variant.relative_path != "core/variant.cpp.o" || core.relative_path != "core/core.a") {
        return refuse(Kind::UnsupportedCapabilityGraph,
                      "fixed variant or Core archive is not at its native SAMD path");
    }
    // These two files are looked up under the external roots, not in the build folder, and so have
    // their own identity type.
    auto cmsis = ZARN_TRY(samd_external_file_identity(inputs.cmsis_archive_path, inputs.external_roots));
    auto linker = ZARN_TRY(samd_external_file_identity(inputs.linker_script_path, inputs.external_roots));
    // With no roots, read_samd_ccdb could count no row as Core and would blame the first such
    // unit; refusing here names the real cause.
    if (inputs.core_source_roots.empty()) {
        return refuse(Kind::UnsupportedCapabilityGraph,
                      "SAMD Phase 1 requires explicit native Core source roots");
    }
    // The identities travel with the folder so that assemble_samd_manifest can move them into the
    // manifest without computing them again.
    return CheckedSamdReleaseInputs{build, std::move(variant), std::move(core), std::move(cmsis),
                                    std::move(linker)};
}

namespace {

// The manifest of the build the inputs describe, every identity computed afresh, without the source
// and resource checks.
SamdResult<SamdNativeRelinkManifest> assemble_samd_manifest(const SamdReleaseInputs& inputs) {
    // The toolchain programs are the larger reads: the graph check runs beside the build's own files, and
    // the errors still come in the order of the checks.
    std::future<SamdResult<std::vector<documents::SamdCommandIdentity>>> graph_check =
        std::async(std::launch::async, [&inputs] { return check_samd_link_graph(inputs); });
    // If this returns early, the destructor of the future waits for the graph check to end, so the
    // reference to inputs held by that task does not outlive the call.
    CheckedSamdReleaseInputs checked = ZARN_TRY(check_samd_release_inputs(inputs));
    const fs::path& build = checked.build;
    // Results are kept unopened here, so a failed identity is reported only after the errors of
    // the link graph and the compile database.
    std::vector<SamdResult<documents::SamdFileIdentity>> files;
    // The order of this list is the index used below: 0 is the compile database, 4 the sketch
    // depfile, 5 the ELF and 8 the HEX. Inserting a file in the middle shifts every later index.
    for (const fs::path* file : {&inputs.ccdb_path, &inputs.build_options_path, &inputs.generated_cpp_path,
                                 &inputs.sketch_object_path, &inputs.sketch_depfile_path, &inputs.elf_path,
                                 &inputs.map_path, &inputs.bin_path, &inputs.hex_path}) {
        files.push_back(samd_build_file_identity(*file, build));
    }
    std::vector<documents::SamdCommandIdentity> commands = ZARN_TRY(graph_check.get());
    const CcdbCounts counts = ZARN_TRY(read_samd_ccdb(inputs));
    SamdNativeRelinkManifest manifest;
    auto& graph = manifest.graph;
    graph.graph_contract = std::string(k_samd_capability);
    // The hash has to be taken before commands is moved into the graph further down.
    graph.command_graph_sha256 = samd_command_graph_sha256(commands);
    graph.ccdb = ZARN_TRY(std::move(files[0]));
    graph.build_options = ZARN_TRY(std::move(files[1]));
    graph.generated_cpp = ZARN_TRY(std::move(files[2]));
    graph.sketch_object = ZARN_TRY(std::move(files[3]));
    graph.sketch_depfile = ZARN_TRY(std::move(files[4]));
    // The list holds exactly one object, the variant, and compare_samd_release_environment reads
    // it back with front().
    graph.fixed_objects = {std::move(checked.variant_object)};
    graph.core_archive = std::move(checked.core_archive);
    graph.cmsis_archive = std::move(checked.cmsis_archive);
    graph.linker_script = std::move(checked.linker_script);
    graph.ccdb_entry_count = counts.entries;
    graph.ccdb_sketch_entry_count = counts.sketch;
    graph.ccdb_core_entry_count = counts.core;
    graph.commands = std::move(commands);
    auto& outputs = manifest.outputs;
    outputs.elf = ZARN_TRY(std::move(files[5]));
    outputs.map = ZARN_TRY(std::move(files[6]));
    outputs.bin = ZARN_TRY(std::move(files[7]));
    outputs.hex = ZARN_TRY(std::move(files[8]));
    // The resource record is copied as given, not measured here; capture_samd_baseline has already
    // checked the form of its evidence hash.
    outputs.resource = inputs.resource;
    manifest.schema_version = 1;
    manifest.engine_contract = std::string(k_samd_engine_contract);
    manifest.capability_class = std::string(k_samd_capability);
    manifest.profile = "release";
    manifest.canonical_build_dir = text::to_valid_utf8(build.string());
    manifest.project_name = inputs.project_name;
    manifest.access = inputs.access;
    manifest.dependency_content_signature = inputs.dependency_content_signature;
    // The sketch and its normalized form are stored as hashes only; the name of the backup file is
    // recorded beside them.
    manifest.source = {hash::sha256_hex(inputs.sketch_source), hash::sha256_hex(inputs.normalized_source),
                       inputs.translation, inputs.source_backup_file_name};
    return manifest;
}

}  // namespace

// The proof, the evidence hash and the backup name are checked before any build file is hashed, so
// bad input fails early. The sketch is passed as its own translation, as the proof requires.
SamdResult<SamdNativeRelinkManifest> capture_samd_baseline(const SamdReleaseInputs& inputs) {
    ZARN_TRY(check_samd_translation_proof(inputs.translation, inputs.sketch_source, inputs.sketch_source));
    if (!hash::is_sha256_hex(inputs.resource.evidence_sha256)) {
        return refuse(Kind::ExecutionFailed, "resource evidence is not a SHA-256");
    }
    if (!platform::fs::is_safe_file_name(inputs.source_backup_file_name)) {
        return refuse(Kind::InvalidPath, "baseline source backup is not a safe leaf");
    }
    SamdNativeRelinkManifest manifest = ZARN_TRY(assemble_samd_manifest(inputs));
    // The same check opens compare_samd_release_environment, so a manifest is held to the same
    // rules when it is captured and when it is used again.
    ZARN_TRY(check_samd_manifest(manifest));
    return manifest;
}

SamdResult<fs::path> compare_samd_release_environment(const SamdReleaseInputs& inputs,
                                                      const SamdNativeRelinkManifest& committed) {
    ZARN_TRY(check_samd_manifest(committed));
    // The toolchain programs are the larger reads: the graph check runs beside the input checks, and the
    // errors still come in the order of the checks.
    std::future<SamdResult<std::vector<documents::SamdCommandIdentity>>> graph_check =
        std::async(std::launch::async, [&inputs] { return check_samd_link_graph(inputs); });
    // Only the folder is kept from this result. The file identities in it are not compared here,
    // because the loops below check each recorded one under its label.
    const fs::path build = ZARN_TRY(check_samd_release_inputs(inputs)).build;
    const std::vector<documents::SamdCommandIdentity> commands = ZARN_TRY(graph_check.get());
    const CcdbCounts counts = ZARN_TRY(read_samd_ccdb(inputs));
    const auto& graph = committed.graph;
    // Every identity is compared before any bound file is hashed, so a changed toolchain, property set,
    // board, access mode, command or database always reads as another environment, never as a content
    // change.
    const bool same_environment =
        samd_path_key(build) == samd_path_key(committed.canonical_build_dir) &&
        inputs.access == committed.access && inputs.project_name == committed.project_name &&
        inputs.dependency_content_signature == committed.dependency_content_signature &&
        samd_command_graph_sha256(commands) == graph.command_graph_sha256 && commands == graph.commands &&
        counts.entries == graph.ccdb_entry_count && counts.sketch == graph.ccdb_sketch_entry_count &&
        counts.core == graph.ccdb_core_entry_count;
    // One message covers all of these differences. The kind is InvalidManifest, while a changed
    // linker script or CMSIS archive below gives DirtyBuild, so a caller can tell the two
    // situations apart.
    if (!same_environment) {
        return refuse(Kind::InvalidManifest,
                      "current Release environment differs from the authenticated baseline");
    }
    const auto& outputs = committed.outputs;
    // The list order decides which label is reported: if both the ELF and the HEX changed, the
    // error names the ELF. The first entry spells out std::pair, which fixes the element type for
    // the bare braces after it.
    for (const auto& [recorded, label] : {std::pair{&graph.ccdb, "CCDB"},
                                          {&graph.build_options, "build options"},
                                          {&graph.generated_cpp, "generated C++"},
                                          {&graph.sketch_object, "sketch object"},
                                          {&graph.sketch_depfile, "sketch depfile"},
                                          {&graph.fixed_objects.front(), "fixed variant object"},
                                          {&graph.core_archive, "Core archive"},
                                          {&outputs.elf, "ELF"},
                                          {&outputs.map, "MAP"},
                                          {&outputs.bin, "BIN"},
                                          {&outputs.hex, "HEX"}}) {
        ZARN_TRY(check_samd_build_identity_unchanged(build, *recorded, label));
    }
    // External files have another identity type, so they need a loop of their own.
    for (const auto& [recorded, label] :
         {std::pair{&graph.cmsis_archive, "CMSIS archive"}, {&graph.linker_script, "linker script"}}) {
        // The file is read at the path the manifest recorded, under the roots of the current
        // inputs. An identity that cannot be computed returns its own error instead of the changed
        // label.
        if (ZARN_TRY(samd_external_file_identity(recorded->canonical_path, inputs.external_roots)) !=
            *recorded) {
            return refuse(Kind::DirtyBuild, std::string(label) + " content identity changed");
        }
    }
    return build;
}

SamdResult<void> verify_samd_build_environment(const SamdNativeRelinkManifest& manifest,
                                               const SamdReleaseInputs& inputs) {
    // The comparison must come before the removal, so that nothing is deleted from a folder that
    // no longer matches its manifest.
    const fs::path build = ZARN_TRY(compare_samd_release_environment(inputs, manifest));
    ZARN_TRY(remove_stale_upload_artifacts(build));
    // Looks again after the removal, so an upload-only artifact that is still there becomes an
    // error.
    return check_no_upload_only_artifacts(build);
}

namespace {

SamdResult<CcdbCounts> read_samd_ccdb(const SamdReleaseInputs& inputs) {
    auto bytes =
        platform::fs::read_regular_file_bounded(inputs.ccdb_path, documents::k_compile_commands_max_bytes);
    if (!bytes) {
        return refuse(Kind::MissingFile, "SAMD compile database is unavailable: " + bytes.error().message);
    }
    auto rows = documents::read_compile_database<documents::CompileCommandEntry>(*bytes);
    // A database that parses but holds no rows is refused just like one that does not parse.
    if (!rows || rows->empty()) {
        return refuse(Kind::InvalidManifest, "SAMD compile database is invalid");
    }
    CcdbCounts counts;
    for (const documents::CompileCommandEntry& row : *rows) {
        ++counts.entries;
        const fs::path file = build_services::resolve_entry_path(row);
        const fs::path directory(row.directory);
        // The working directory may be one of the roots or lie below one; the key comparison
        // covers the case where it is the root itself.
        if (!std::ranges::any_of(inputs.working_roots, [&](const fs::path& root) {
                return avr::path_below(directory, root) || samd_path_key(directory) == samd_path_key(root);
            })) {
            return refuse(Kind::InvalidPath,
                          "SAMD compile database working directory is outside the managed roots");
        }
        // Paths are compared by key rather than by text, and the sketch is tested before the Core
        // roots, so its row is never counted as Core.
        if (samd_path_key(file) == samd_path_key(inputs.generated_cpp_path)) {
            ++counts.sketch;
        } else if (std::ranges::any_of(inputs.core_source_roots, [&](const fs::path& root) {
                       return avr::path_below(file, root).has_value();
                   })) {
            ++counts.core;
        } else {
            return refuse(Kind::UnsupportedCapabilityGraph,
                          "SAMD compile database compiles a unit outside the sketch and the native Core: " +
                              text::to_valid_utf8(file.string()));
        }
    }
    // Neither zero nor two sketch rows will do. One sketch row and two Core rows give entries 3,
    // sketch 1 and core 2.
    if (counts.sketch != 1) {
        return refuse(Kind::CommandGraphMismatch,
                      "SAMD compile database must compile the sketch exactly once");
    }
    return counts;
}

}  // namespace

}  // namespace zarn::engine::native_relink::samd
