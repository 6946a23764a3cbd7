/*
 * Judges a SAMD baseline document by its strings, sizes, counts and digests against the Release
 * Phase 1 contract. check_samd_manifest runs its checks in a fixed order and returns the first
 * refusal, so the kind and message a caller gets depend on that order. The boolean helpers cover a
 * group of fields and leave the refusal to their caller, while the helpers that return a result
 * pick the kind themselves. No state is kept between calls.
 */
#include "engine/native_relink/samd/manifest_check.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/avr/manifest_validation.hpp"
#include "platform/fs/path_guard.hpp"
#include "engine/fqbn/board_platform.hpp"

namespace zarn::engine::native_relink::samd {

namespace {

using documents::SamdExternalFileIdentity;
using documents::SamdFileIdentity;
using Kind = SamdNativeRelinkErrorKind;

// A build file is named relative to the build folder, so an absolute path is malformed here;
// external files carry an absolute path and go through check_external. A size of 0 is refused even
// when the digest has the right form.
bool is_well_formed(const SamdFileIdentity& identity) {
    return identity.size > 0 && avr::is_safe_relative_path(identity.relative_path) &&
           hash::is_sha256_hex(identity.sha256);
}

// The path is judged first, so an entry with both a relative path and a bad digest is reported as
// InvalidPath, not InvalidManifest.
SamdResult<void> check_external(const SamdExternalFileIdentity& identity) {
    if (auto lexical = check_lexical_path(identity.canonical_path); !lexical) {
        return lexical;
    }
    if (identity.size == 0 || !hash::is_sha256_hex(identity.sha256)) {
        return refuse(Kind::InvalidManifest, "malformed external file identity");
    }
    return {};
}

// The capability string must appear twice, in the header and as the graph contract. String
// comparisons are exact, so a "Release" profile or a "Blink.INO" project fails. One false answer
// covers all these fields; the caller's message does not say which one it was.
bool names_the_contract(const documents::SamdNativeRelinkManifest& manifest) {
    const auto& source = manifest.source;
    return manifest.schema_version == 1 && manifest.engine_contract == k_samd_engine_contract &&
           manifest.capability_class == k_samd_capability && manifest.profile == "release" &&
           manifest.graph.graph_contract == k_samd_capability &&
           !text::trim_white_space(manifest.dependency_content_signature).empty() &&
           platform::fs::is_safe_file_name(manifest.project_name) && manifest.project_name.size() >= 4 &&
           manifest.project_name.ends_with(".ino") &&
           platform::fs::is_safe_file_name(source.backup_file_name) &&
           hash::is_sha256_hex(source.raw_sha256) && hash::is_sha256_hex(source.normalized_sha256) &&
           hash::is_sha256_hex(manifest.graph.command_graph_sha256);
}

// The counts bind each other: one sketch entry plus the core entries must give the total. A total
// of 2 with 1 core entry passes; a total of 1 with 0 core entries keeps the sum but fails the
// lower bound. The test for exactly one fixed object must stay ahead of front(), which is
// undefined on an empty vector.
bool has_phase1_shape(const documents::SamdCapabilityGraphManifest& graph) {
    return graph.fixed_objects.size() == 1 &&
           avr::slash_form(graph.fixed_objects.front().relative_path) == "core/variant.cpp.o" &&
           avr::slash_form(graph.core_archive.relative_path) == "core/core.a" &&
           graph.ccdb_entry_count >= 2 && graph.ccdb_sketch_entry_count == 1 &&
           graph.ccdb_entry_count == graph.ccdb_core_entry_count + 1 && graph.commands.size() == 5;
}

}  // namespace

SamdResult<void> check_lexical_path(std::string_view path) {
    // Only the success of the normalization counts. The normalized path is dropped, so the
    // recorded spelling is neither corrected nor compared.
    if (auto normalized = platform::fs::normalize_absolute_path(std::string(path)); !normalized) {
        return refuse(Kind::InvalidPath, std::move(normalized.error().message));
    }
    return {};
}

SamdResult<void> check_samd_access_binding(const documents::SamdAccessBinding& access) {
    // The digests are checked for form alone; whether they belong to the present run is not
    // decided here. toolchain_identity_generation is not looked at, so no value of it makes a
    // binding incomplete.
    const bool complete = access.contract == k_samd_access_key_contract &&
                          (access.mode == "certified" || access.mode == "qualification-probe") &&
                          fqbn::is_samd_fqbn(access.canonical_fqbn) &&
                          !text::trim_white_space(access.build_signature).empty() &&
                          !text::trim_white_space(access.cli_version).empty() &&
                          !text::trim_white_space(access.toolchain_key).empty() &&
                          hash::is_sha256_hex(access.authorization_key) &&
                          hash::is_sha256_hex(access.property_contract_sha256);
    if (!complete) {
        return refuse(Kind::InvalidAccessKey,
                      "SAMD access binding is incomplete or outside the Release capability");
    }
    return {};
}

SamdResult<void> check_samd_manifest(const documents::SamdNativeRelinkManifest& manifest) {
    if (auto access = check_samd_access_binding(manifest.access); !access) {
        return access;
    }
    if (!names_the_contract(manifest)) {
        return refuse(Kind::InvalidManifest,
                      "manifest does not name the isolated SAMD Release Phase 1 contract");
    }
    if (auto build_dir = check_lexical_path(manifest.canonical_build_dir); !build_dir) {
        return build_dir;
    }
    const auto& graph = manifest.graph;
    if (!has_phase1_shape(graph)) {
        return refuse(Kind::UnsupportedCapabilityGraph,
                      "manifest is not single sketch + fixed variant + core.a + CMSIS");
    }
    const auto& outputs = manifest.outputs;
    // The pointers refer into the caller's manifest and live no longer than this call. Graph files
    // and outputs share one list so that the uniqueness check below spans both groups.
    std::vector<const SamdFileIdentity*> build_files{
        &graph.ccdb,           &graph.build_options, &graph.generated_cpp, &graph.sketch_object,
        &graph.sketch_depfile, &graph.core_archive,  &outputs.elf,         &outputs.map,
        &outputs.bin,          &outputs.hex};
    for (const SamdFileIdentity& fixed : graph.fixed_objects) {
        build_files.push_back(&fixed);
    }
    std::set<std::string> seen;
    for (const SamdFileIdentity* identity : build_files) {
        if (!is_well_formed(*identity)) {
            return refuse(Kind::InvalidManifest, "malformed build file identity");
        }
        // Paths are compared in slash form with letter case kept: "core\core.a" repeats
        // "core/core.a", but "CORE/core.a" does not.
        if (!seen.insert(avr::slash_form(identity->relative_path)).second) {
            return refuse(Kind::InvalidManifest, "manifest repeats a build file identity");
        }
    }
    // External files are not checked for repeats, and several commands may name the same
    // executable.
    for (const SamdExternalFileIdentity* identity : {&graph.cmsis_archive, &graph.linker_script}) {
        if (auto external = check_external(*identity); !external) {
            return external;
        }
    }
    std::set<documents::SamdCommandRole> roles;
    for (const auto& command : graph.commands) {
        // With the five commands required by has_phase1_shape, refusing a repeated role leaves
        // five different roles.
        if (!roles.insert(command.role).second || !hash::is_sha256_hex(command.argv_sha256)) {
            return refuse(Kind::InvalidManifest, "manifest command identities are duplicated or malformed");
        }
        if (auto executable = check_external(command.executable); !executable) {
            return executable;
        }
    }
    // This digest fault alone is reported as ExecutionFailed, so callers that tell kinds apart see
    // it separately from a malformed manifest.
    if (!hash::is_sha256_hex(outputs.resource.evidence_sha256)) {
        return refuse(Kind::ExecutionFailed, "resource evidence is not a SHA-256");
    }
    return {};
}

}  // namespace zarn::engine::native_relink::samd
