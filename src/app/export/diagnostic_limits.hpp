#pragma once

#include <cstdint>
#include <string_view>

namespace zarn::app::exports {

// The bounds a diagnostic bundle keeps. The export and the inspection share them, so the export never
// writes a bundle its own inspection refuses.

inline constexpr std::string_view k_bundle_manifest_name = "diagnostic-manifest.json";
// Beside an English reader's manifest: the Chinese one it reads, which the inspection checks.
inline constexpr std::string_view k_bundle_chinese_manifest_name = "zh-CN/diagnostic-manifest.json";
inline constexpr std::string_view k_bundle_summary_name = "summary.zh-CN.json";
// One payload file.
inline constexpr std::uint64_t k_max_bundle_file_bytes = 32ull * 1024 * 1024;
// The payload files, the manifest and the summary together, as stored uncompressed.
inline constexpr std::uint64_t k_max_bundle_bytes = 256ull * 1024 * 1024;
// The manifest or the summary.
inline constexpr std::uint64_t k_max_bundle_document_bytes = 2ull * 1024 * 1024;
inline constexpr std::uint64_t k_max_bundle_payload_files = 4096;
// The entries an inspection opens: the payload files, the manifest (with the Chinese one beside an
// English reader's) and the summary.
inline constexpr std::uint64_t k_max_bundle_entries = k_max_bundle_payload_files + 3;
// Warnings beyond this many are counted in one last warning, so a folder full of links cannot swell
// the manifest past its bound.
inline constexpr std::size_t k_max_bundle_warnings = 256;

}  // namespace zarn::app::exports
