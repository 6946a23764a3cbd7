#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/documents/core_cache.hpp"
#include "engine/fqbn/board_target.hpp"
#include "platform/fs/content_digest_store.hpp"
#include "platform/process/child_process.hpp"

// The warm-up build's own stages: its metadata file, the sketch it compiles in place of the user's,
// and the profile's build properties on the Arduino CLI command line.
namespace zarn::engine::pipeline::warm_up {

using build_services::CompileProfileKind;
using documents::CoreCacheIdentity;

inline constexpr std::uint32_t k_warmup_cache_meta_schema_version = 3;
inline constexpr std::string_view k_blank_sketch = "void setup() {}\nvoid loop() {}\n";

// Writes the warm-up metadata of a finished build (compact JSON, replacing any earlier file), with
// the build folder's dependency content signature as it is now.
Result<void> write_warmup_cache_meta(const std::filesystem::path& meta_file, std::string_view fqbn,
                                     CompileProfileKind profile,
                                     const std::optional<std::string>& source_hash,
                                     const std::filesystem::path& build_folder,
                                     const std::filesystem::path& toolchain_root,
                                     platform::fs::ContentDigestStore* kept_digests);

// Whether an earlier warm-up of this board, profile and source still holds: the success marker, a Core
// with the expected identity, readable metadata naming the same FQBN, profile and source hash, and a
// dependency content signature equal to the build's current one. Anything unreadable answers false.
bool warmup_cache_meta_matches(const std::filesystem::path& meta_file,
                               const std::filesystem::path& success_marker,
                               const std::filesystem::path& build_folder, std::string_view fqbn,
                               CompileProfileKind profile, std::string_view source_hash,
                               const CoreCacheIdentity& expected,
                               const std::filesystem::path& toolchain_root,
                               platform::fs::ContentDigestStore* kept_digests);

// A sketch compiled unchanged: it carries "zarn_canonical_prewarm=1", or it is an ESP32 sketch that
// includes WiFi.h (letter case ignored in the text, not in the FQBN).
bool is_canonical_prewarm_sketch(const fqbn::BoardTarget& board, std::string_view sketch);

// The sketch's distinct include lines (first form kept) followed by empty setup and loop functions:
// it builds what the sketch needs without compiling the sketch itself.
std::string build_dependency_probe_sketch(std::string_view sketch);

// The standard-error reader of a warm-up compile failed.
Error warmup_stderr_reader_error(std::string_view failure);

}  // namespace zarn::engine::pipeline::warm_up
