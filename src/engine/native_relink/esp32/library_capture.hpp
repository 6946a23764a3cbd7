#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/documents/esp32_library_relink_manifest.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/native_relink/esp32/ccdb_row.hpp"
#include "engine/native_relink/esp32/file_identity.hpp"
#include "engine/native_relink/esp32/sealed_link_command.hpp"
#include "engine/native_relink/esp32/unit_evidence.hpp"

// A finished ESP32 Release build turned into one library relink manifest, the fresh capture of a
// library replay compared with the committed manifest, and the final re-check before a commit.
namespace zarn::engine::native_relink::esp32 {

// What a capture reads; the library evidence inputs hold it with the manifest path.
struct Esp32LibraryCaptureIdentity {
    fqbn::BoardTarget board;  // the manifest records its text
    std::string build_signature;
    std::string toolchain_key;
    std::string property_contract_sha256;
    std::filesystem::path build_dir;
    std::string project_name;
    std::filesystem::path ccdb_path;
    std::filesystem::path core_archive;
    std::vector<std::filesystem::path> library_roots;
    std::vector<std::filesystem::path> tool_roots;
    std::vector<std::filesystem::path> working_roots;
    std::vector<std::filesystem::path> dependency_roots;
    std::vector<std::filesystem::path> native_link_response_roots;
    std::filesystem::path native_link_working_dir;
    std::vector<std::string> native_link_argv;
    std::vector<std::filesystem::path> ordered_link_inputs;
};

struct Esp32LibraryCapture {
    documents::Esp32LibraryRelinkManifest manifest;
    std::vector<std::filesystem::path> admitted_dependency_roots;
    CapturedFileCache cache;
    CoreDependencyAccumulator core_dependencies;
};

EvidenceResult<Esp32LibraryCapture> capture_esp32_library_evidence(const Esp32LibraryCaptureIdentity& identity);

// The capture's manifest alone, for the evidence step after a clean Release build.
EvidenceResult<documents::Esp32LibraryRelinkManifest> resolve_evidence_from_ccdb(
    const Esp32LibraryCaptureIdentity& identity);

struct Esp32LibraryReplay {
    Esp32LibraryCapture capture;
    Esp32SealedLinkCommand sealed_link;
};

// The fresh capture after the sketch compile, accepted when it differs from the committed manifest
// only in the generated sketch source and the sketch object.
EvidenceResult<Esp32LibraryReplay> replay_esp32_library_sketch(const documents::Esp32LibraryRelinkManifest& committed,
                                                               const Esp32LibraryCaptureIdentity& identity);

// After the link: the library trees, folders, link outputs, Core depfiles and every cached file are
// still what the replay captured; gives the manifest to commit.
EvidenceResult<documents::Esp32LibraryRelinkManifest> seal_esp32_final_refresh(Esp32LibraryReplay replay);

}  // namespace zarn::engine::native_relink::esp32
