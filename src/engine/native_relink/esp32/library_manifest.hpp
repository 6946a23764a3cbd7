#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/documents/esp32_library_relink_manifest.hpp"
#include "engine/native_relink/esp32/relink_error.hpp"

// The checks every ESP32 library relink manifest passes before it is written and after it is read,
// and its bounded writer and reader.
namespace zarn::engine::native_relink::esp32 {

inline constexpr std::uint32_t k_esp32_library_manifest_schema = 4;
inline constexpr std::string_view k_esp32_library_evidence_contract = "zarn-esp32-library-relink-evidence-v4";

// Bounds of the graph a manifest describes, shared by the capture that builds it.
inline constexpr std::size_t k_max_library_units = 512;
inline constexpr std::size_t k_max_link_inputs = 513;  // the library objects and the sketch
inline constexpr std::uint64_t k_max_library_tree_files = 16'384;
inline constexpr std::uint64_t k_max_library_tree_bytes = 536'870'912;

// The first failure of the header, root, link, digest, unit and sketch checks, in that order.
EvidenceResult<void> validate_esp32_library_manifest(const documents::Esp32LibraryRelinkManifest& manifest);

// The shape, argv and response-record checks of the native link command evidence.
EvidenceResult<void> validate_esp32_native_link_evidence(
    const documents::Esp32NativeLinkCommandEvidence& evidence);

// The validated manifest as pretty JSON of at most 8 MiB.
EvidenceResult<std::string> write_esp32_library_manifest(const documents::Esp32LibraryRelinkManifest& manifest);

// A manifest of 1 byte to 8 MiB, parsed strictly and validated.
EvidenceResult<documents::Esp32LibraryRelinkManifest> read_esp32_library_manifest(std::string_view bytes);

// A project name that may name build outputs: 1 to 160 bytes of ASCII letters, digits, '-', '.' and
// '_', neither "." nor "..".
bool is_safe_project_name(std::string_view name);

}  // namespace zarn::engine::native_relink::esp32
