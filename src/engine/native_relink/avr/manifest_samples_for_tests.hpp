/*
 * Builds a complete manifest in memory that passes validation as it stands, so a test that changes
 * one member knows which change caused a refusal. The paths are plain text and no files are
 * created for them. Several members depend on each other and have to be changed together.
 */
#pragma once

#include <string>
#include <utility>

#include "engine/documents/native_relink_manifest.hpp"

// A NativeRelink baseline without libraries that meets the contract, for tests to change one member.
namespace zarn::engine::native_relink::avr {

// Has the form validation asks of a digest, 64 lowercase hex digits, but is not computed from any
// content.
inline const std::string k_sample_sha(64, 'a');

inline documents::NativeRelinkFileIdentity sample_file_identity(std::string path) {
    return {std::move(path), 10, k_sample_sha};
}

// A baseline without libraries that meets the contract.
inline documents::NativeRelinkManifest sample_native_relink_manifest() {
    documents::NativeRelinkManifest manifest;
    manifest.schema_version = 3;
    manifest.engine_contract = "zarn-native-relink-avr-release-compile-only-v2";
    manifest.capability_class = "avr-release-core-archive-plus-single-sketch";
    manifest.canonical_fqbn = "arduino:avr:uno";
    manifest.profile = "release";
    manifest.build_signature = "sig";
    manifest.cli_version = "1.0";
    manifest.toolchain_key = "key";
    manifest.access_mode = "certified";
    manifest.authorization_key = k_sample_sha;
    manifest.project_name = "Blink.ino";
    manifest.canonical_project_dir = "/p/Blink";
    manifest.canonical_build_dir = "/b/uno";
    manifest.build_options_sha256 = k_sample_sha;
    manifest.recipe = {k_sample_sha, k_sample_sha, k_sample_sha, k_sample_sha, k_sample_sha, "core/core.a"};
    // The object path must equal sketch_object's path below, and the final 0 must equal the number
    // of library objects. Validation compares both, so changing one side alone gets the manifest
    // refused.
    manifest.ccdb = {
        "release-ccdb-v2",        100,          k_sample_sha, 2, k_sample_sha, "sketch/Blink.ino.cpp",
        "sketch/Blink.ino.cpp.o", k_sample_sha, k_sample_sha, 0};
    manifest.core_archive = sample_file_identity("core/core.a");
    manifest.core_cache_identity = sample_file_identity(".zarn-core-cache.json");
    manifest.dependency_content_signature = k_sample_sha;
    // A manifest without libraries must list exactly this header and have the flag set.
    manifest.include_analysis = {{"arduino.h"}, k_sample_sha, true};
    manifest.translation_contract = "direct-cpp-implicit-arduino-header-v1";
    manifest.last_source = {k_sample_sha, k_sample_sha, "backup.ino"};
    manifest.sketch_object = sample_file_identity("sketch/Blink.ino.cpp.o");
    manifest.sketch_depfile_sha256 = k_sample_sha;
    // Each output needs a size above zero and, among the artifacts, a path of its own.
    manifest.outputs = {{sample_file_identity("Blink.ino.hex"), sample_file_identity("Blink.ino.elf")},
                        sample_file_identity("Blink.ino.eep"),
                        {"Sketch uses 1 bytes"}};
    return manifest;
}

}  // namespace zarn::engine::native_relink::avr
