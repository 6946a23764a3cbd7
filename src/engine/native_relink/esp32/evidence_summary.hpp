#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/documents/esp32_library_relink_manifest.hpp"
#include "engine/native_relink/esp32/relink_error.hpp"

// Commits an ESP32 library relink manifest beside the build's metadata, summarises it for the build
// log, and reads a committed one back only when its bytes are the ones the metadata recorded.
namespace zarn::engine::native_relink::esp32 {

struct Esp32LibraryEvidenceSummary {
    std::string manifest_sha256;
    std::string log_line;  // the evidence line, prefix included
};

// The engine's error text of an evidence error: kind name, ": ", message.
Error esp32_evidence_error(const Esp32LibraryRelinkError& error);

// Writes the manifest, commits it atomically at `manifest_path` and returns its SHA-256 and the
// "[DIAG] ESP32 library NativeRelink evidence: " line with the compact summary record.
Result<Esp32LibraryEvidenceSummary> summarize_esp32_library_evidence(
    const std::filesystem::path& manifest_path, documents::Esp32LibraryRelinkManifest manifest);

// The validated manifest at `path` (an ordinary file, no link) whose bytes hash to `expected_sha256`.
Result<documents::Esp32LibraryRelinkManifest> load_esp32_library_manifest(const std::filesystem::path& path,
                                                                          std::string_view expected_sha256);

}  // namespace zarn::engine::native_relink::esp32
