/*
 * Builds one in-memory manifest whose made-up paths agree with each other: a sketch unit, a
 * library unit under /lib/A, a Core archive and the link that joins them. Nothing here reads the
 * disk, so a test can take the returned value and change a single field.
 */
#pragma once

#include <string>

#include "engine/documents/esp32_library_relink_manifest.hpp"

// A small ESP32 library relink manifest that passes every check, for tests to edit.
namespace zarn::engine::native_relink::esp32::testing {

// Parentheses matter here: braces would pick the character-list constructor and give two
// characters instead of 64.
inline const std::string k_sample_sha(64, 'a');

// Size and digest are fixed, so two sample files differ by path alone.
inline documents::Esp32LibraryFileEvidence sample_file(std::string path) {
    return {std::move(path), 3, k_sample_sha};
}

inline documents::Esp32LibraryRelinkManifest sample_library_manifest() {
    documents::Esp32LibraryRelinkManifest m;
    m.schema_version = 4;
    m.evidence_contract = "zarn-esp32-library-relink-evidence-v4";
    m.canonical_fqbn = "esp32:esp32:esp32c6";
    m.build_signature = "sig";
    m.toolchain_key = "key";
    m.property_contract_sha256 = k_sample_sha;
    m.canonical_build_dir = "/b";
    m.project_name = "sketch.ino";
    m.ccdb = sample_file("/b/compile_commands.json");
    m.command_graph_sha256 = k_sample_sha;
    m.library_roots = {{"/lib/A", k_sample_sha, json::usize{2}, 10}};
    m.sketch = {sample_file("/b/sketch/sketch.ino.cpp"), sample_file("/b/sketch/sketch.ino.cpp.o"),
                sample_file("/b/sketch/sketch.ino.cpp.d"), k_sample_sha, {sample_file("/b/sketch/sketch.ino.cpp")}};
    m.library_units = {{json::usize{0}, sample_file("/lib/A/a.cpp"), sample_file("/b/libraries/A/a.cpp.o"),
                        sample_file("/b/libraries/A/a.cpp.d"), k_sample_sha, {sample_file("/lib/A/a.h")}}};
    m.core_archive = sample_file("/b/core/core.a");
    // The response record has no parent, ordinal 1 and depth 0 because "@/b/link.rsp" is token 1
    // of this argv.
    m.native_link = {"/b", {"/t/ld", "@/b/link.rsp", "-o", "/b/sketch.ino.elf"}, k_sample_sha, sample_file("/t/ld"),
                     {{std::nullopt, json::usize{1}, json::usize{0}, "@/b/link.rsp", sample_file("/b/link.rsp")}},
                     k_sample_sha, "/b/sketch.ino.elf", "/b/sketch.ino.map"};
    // Same object paths as in the sketch and library units above, so edit both together.
    m.ordered_link_inputs = {"/b/sketch/sketch.ino.cpp.o", "/b/libraries/A/a.cpp.o"};
    m.ordered_link_inputs_sha256 = k_sample_sha;
    return m;
}

}  // namespace zarn::engine::native_relink::esp32::testing
