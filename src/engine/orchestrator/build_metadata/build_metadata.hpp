#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/documents/build_meta.hpp"
#include "engine/fqbn/board_target.hpp"
#include "platform/fs/content_digest_store.hpp"
#include "platform/fs/kept_records.hpp"
#include "platform/fs/tree_identity.hpp"

// The build metadata document of one board and profile, and the code backup beside it. The document
// is the commit marker of its build folder: it exists only while the folder holds the complete outputs
// it describes, so it is deleted before anything changes the folder and written after everything else.
// Writers write the backup first (platform::fs::write_file_atomically), then, once the toolchain is
// confirmed unchanged, the serialised document.
namespace zarn::engine::orchestrator::build_metadata {

using documents::BuildArtifactIdentity;
using documents::BuildArtifactManifest;
using documents::BuildMeta;

// The largest document or backup read back; anything larger is a read failure (never reused).
inline constexpr std::size_t k_build_document_max_bytes = 64 * 1024 * 1024;

// The metadata folder's files of one board key and profile folder ("qfast2", "sfast2", "pfast3",
// "rel").
struct BuildMetadataPaths {
    std::filesystem::path meta_file;          // meta_K_P.json
    std::filesystem::path backup_file;        // backup_K_P.ino
    std::filesystem::path relink_props_file;  // relink_props_K_P.json
};

BuildMetadataPaths build_metadata_paths(const std::filesystem::path& metadata_folder,
                                        std::string_view board_key, std::string_view profile_folder);

// Compact JSON, members in declaration order, absent values as null except the ESP32 manifest digest,
// which is then left out.
std::string serialize_build_meta(const BuildMeta& meta);

// The record of a successful build as every route that commits one fills it alike: the board, the
// build signature, the size summary, the warning count, the trimmed workspace fingerprint and the
// extra libraries' tree signature. The caller adds its dependency signature and artifact manifest.
BuildMeta successful_build_meta(const fqbn::BoardTarget& board, std::string_view build_signature,
                                const std::optional<std::string>& workspace_fingerprint,
                                const std::vector<std::filesystem::path>& libraries,
                                std::vector<std::string> summary_lines, std::uint64_t warning_count);

// Object or positional array form; unknown keys skipped, duplicate keys and wrong types refused; the
// error text is the JSON reader's.
Result<BuildMeta> parse_build_meta(std::string_view text);

// What the previous build left: each file's text, or why it could not be read (missing, not an
// ordinary file, too large, not UTF-8).
struct BuildDocuments {
    Result<std::string> meta;
    Result<std::string> backup;
};

// Reads the meta file, then the backup file.
BuildDocuments read_build_documents(const std::filesystem::path& meta_file,
                                    const std::filesystem::path& backup_file);

enum class SignatureTrust { trusted, untrusted };

// A trusted candidate of 64 lower-case hexadecimal digits as it is (its maker took it under the checks
// the caller needs); otherwise the build folder's dependency content signature computed now (none
// without a readable compile database or toolchain root, or with `built_since`, when an input the
// folder was built from changed since the compile began). A signature computed is taken from and kept
// in `kept` as `build_dependency_content_signature` does.
std::optional<std::string> dependency_signature_or_compute(
    const std::optional<std::string>& candidate, SignatureTrust trust,
    const std::filesystem::path& build_folder, const std::filesystem::path& toolchain_root,
    platform::fs::ContentDigestStore* kept_digests,
    std::shared_ptr<const platform::fs::SeenIdentities> seen = nullptr,
    const std::optional<std::timespec>& built_since = std::nullopt, platform::fs::KeptRecords* kept = nullptr);

// Deletes the document before its build folder changes; a missing one counts as deleted. Fails with
// "failed to invalidate build metadata commit marker <path>: <reason>".
Result<void> invalidate_build_meta_commit_marker(const std::filesystem::path& meta_file);

}  // namespace zarn::engine::orchestrator::build_metadata
