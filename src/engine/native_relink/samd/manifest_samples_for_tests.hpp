/*
 * Builds a complete SAMD manifest that check_samd_manifest accepts, so that a test can break one
 * member and know what caused the refusal. The small helpers fill in size and digest, which leaves
 * the path as the only thing that differs between files. The functions and the digest are inline
 * because the header may be included in several test sources.
 */
#pragma once

#include <string>
#include <utility>

#include "engine/documents/samd_native_relink_manifest.hpp"
#include "engine/native_relink/samd/manifest_check.hpp"

// A SAMD baseline that meets the Phase 1 contract, for tests to change one member.
namespace zarn::engine::native_relink::samd {

// 64 lower-case hex digits have the form of a SHA-256. One value serves every digest, which works
// because the check never requires digests to differ.
inline const std::string k_samd_sample_sha(64, 'b');

// The path must be relative and unlike that of any other build file in the sample. The size of 10
// only has to be above 0.
inline documents::SamdFileIdentity sample_build_file(std::string path) {
    return {std::move(path), 10, k_samd_sample_sha};
}

// The path must be absolute here, but it may repeat, as the shared tool path of the five commands
// does.
inline documents::SamdExternalFileIdentity sample_external_file(std::string path) {
    return {std::move(path), 10, k_samd_sample_sha};
}

inline documents::SamdNativeRelinkManifest sample_samd_manifest() {
    using documents::SamdCommandRole;
    documents::SamdNativeRelinkManifest manifest;
    manifest.schema_version = 1;
    // The contract strings are spelled out instead of taken from the constants, so changing a
    // constant alone makes the sample fail the check.
    manifest.engine_contract = "zarn-native-relink-samd-release-compile-only-phase1-v1";
    manifest.capability_class = "samd-single-sketch-fixed-variant-core-cmsis-v1";
    manifest.profile = "release";
    manifest.canonical_build_dir = "/b/zero";
    manifest.project_name = "Blink.ino";
    manifest.access = {std::string(k_samd_access_key_contract),
                       "certified",
                       k_samd_sample_sha,
                       "arduino:samd:mkrzero",
                       "sig",
                       "1.0",
                       "key",
                       0,
                       k_samd_sample_sha};
    manifest.dependency_content_signature = k_samd_sample_sha;
    auto& graph = manifest.graph;
    graph.graph_contract = manifest.capability_class;
    graph.command_graph_sha256 = k_samd_sample_sha;
    graph.ccdb = sample_build_file("compile_commands.json");
    // The smallest compile database the contract accepts: 2 entries, made of 1 sketch entry and 1
    // core entry.
    graph.ccdb_entry_count = 2;
    graph.ccdb_sketch_entry_count = 1;
    graph.ccdb_core_entry_count = 1;
    graph.build_options = sample_build_file("build.options.json");
    graph.generated_cpp = sample_build_file("sketch/Blink.ino.cpp");
    graph.sketch_object = sample_build_file("sketch/Blink.ino.cpp.o");
    graph.sketch_depfile = sample_build_file("sketch/Blink.ino.cpp.d");
    graph.fixed_objects = {sample_build_file("core/variant.cpp.o")};
    graph.core_archive = sample_build_file("core/core.a");
    graph.cmsis_archive = sample_external_file("/t/cmsis/libarm_cortexM0l_math.a");
    graph.linker_script = sample_external_file("/t/variant/flash.ld");
    // Each role appears once, which gives the five commands the contract asks for. Tests reach
    // them by position, so commands[0] is the sketch compile and commands[1] the link.
    for (const SamdCommandRole role :
         {SamdCommandRole::compile_sketch, SamdCommandRole::link, SamdCommandRole::objcopy_bin,
          SamdCommandRole::objcopy_hex, SamdCommandRole::size}) {
        graph.commands.push_back({role, k_samd_sample_sha, sample_external_file("/t/bin/tool")});
    }
    manifest.source = {k_samd_sample_sha, k_samd_sample_sha, {}, "Blink.ino.backup"};
    manifest.outputs = {sample_build_file("Blink.ino.elf"),
                        sample_build_file("Blink.ino.map"),
                        sample_build_file("Blink.ino.bin"),
                        sample_build_file("Blink.ino.hex"),
                        {1000, 200, k_samd_sample_sha}};
    return manifest;
}

}  // namespace zarn::engine::native_relink::samd
