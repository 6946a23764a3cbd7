#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "engine/native_relink/esp32/file_identity.hpp"

// The content identity of a selected library folder (every ordinary file below it, bounded), the
// refusal of libraries a sealed relink cannot describe, and the re-check of one captured file.
namespace zarn::engine::native_relink::esp32 {

// Appends the ordinary files below `directory` (at `depth` below the canonical `root`): no link, at most
// 32 levels and 4096 files.
EvidenceResult<void> walk_esp32_library_tree(const std::filesystem::path& root, const std::filesystem::path& directory,
                                             std::vector<std::filesystem::path>& files, std::size_t depth);

// The root's tree digest over relative paths, sizes and contents, with its file count and byte total.
EvidenceResult<documents::Esp32LibraryRootEvidence> hash_esp32_library_tree(const std::filesystem::path& root);

// Refuses a library whose library.properties asks for ldflags, a precompiled archive or .a linkage.
EvidenceResult<void> check_library_properties_semantics(const std::filesystem::path& root);

// The file behind the evidence, captured again inside its own folder, is still the same.
EvidenceResult<void> recheck_captured_file(const Esp32LibraryFileEvidence& evidence, std::uint64_t byte_bound,
                                           EmptyFile empty, std::string_view label);

// One non-empty file captured through the cache, as its evidence record.
EvidenceResult<Esp32LibraryFileEvidence> capture_file_evidence_record(CapturedFileCache& captured_files,
                                                                      const std::filesystem::path& path, Roots roots,
                                                                      std::uint64_t byte_bound, std::string_view label);

}  // namespace zarn::engine::native_relink::esp32
