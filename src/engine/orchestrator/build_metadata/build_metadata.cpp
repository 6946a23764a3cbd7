/*
 * Names, fills, reads and deletes the metadata document and source backup that describe a build
 * folder. A commit fills a record with successful_build_meta, adds its own signature and artifact,
 * and serialises it; a later build reads both texts back and parses the metadata. Before a folder
 * changes, its document is deleted through invalidate_build_meta_commit_marker. The functions keep
 * no state between calls, so that order is up to their callers.
 */
#include "engine/orchestrator/build_metadata/build_metadata.hpp"

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/text/utf8.hpp"
#include "engine/documents/document_file.hpp"
#include "engine/pipeline/dependency_evidence/dependency_content.hpp"
#include "engine/pipeline/library_trees/library_tree_signature.hpp"

namespace zarn::engine::orchestrator::build_metadata {

namespace fs = std::filesystem;

BuildMetadataPaths build_metadata_paths(const fs::path& metadata_folder, std::string_view board_key,
                                        std::string_view profile_folder) {
    const auto named = [&](std::string_view prefix, std::string_view extension) {
        return metadata_folder / fmt::format("{}{}_{}{}", prefix, board_key, profile_folder, extension);
    };
    // The values follow the field order of BuildMetadataPaths, so reordering its fields would swap
    // the files. Profile folder "rel" with board key K gives meta_K_rel.json.
    return {named("meta_", ".json"), named("backup_", ".ino"), named("relink_props_", ".json")};
}

std::string serialize_build_meta(const BuildMeta& meta) {
    return json::serialize(meta);
}

BuildMeta successful_build_meta(const fqbn::BoardTarget& board, std::string_view build_signature,
                                const std::optional<std::string>& workspace_fingerprint,
                                const std::vector<fs::path>& libraries,
                                std::vector<std::string> summary_lines, std::uint64_t warning_count) {
    BuildMeta meta;
    meta.schema_version = documents::k_build_meta_schema_version;
    meta.fqbn = board.text();
    meta.success = true;
    meta.build_signature = std::string(build_signature);
    meta.summary_lines = std::move(summary_lines);
    meta.warning_count = warning_count;
    // A fingerprint of white space alone counts as absent: " ab12 " is stored as "ab12", while "
    // " leaves the field unset.
    if (workspace_fingerprint && !text::trim_white_space(*workspace_fingerprint).empty()) {
        meta.workspace_fingerprint = std::string(text::trim_white_space(*workspace_fingerprint));
    }
    // Computed when the record is made, so it describes the library trees as they are at commit
    // time.
    meta.library_tree_signature = pipeline::library_trees::extra_library_tree_signature(libraries);
    return meta;
}

Result<BuildMeta> parse_build_meta(std::string_view text) {
    return documents::deserialize_build_meta(text);
}

BuildDocuments read_build_documents(const fs::path& meta_file, const fs::path& backup_file) {
    // Braced initialisers are evaluated left to right, which fixes the reading order. Each result
    // stands alone: an unreadable metadata file does not stop the backup from being read.
    return {documents::read_document_text(meta_file, k_build_document_max_bytes),
            documents::read_document_text(backup_file, k_build_document_max_bytes)};
}

std::optional<std::string> dependency_signature_or_compute(
    const std::optional<std::string>& candidate, SignatureTrust trust, const fs::path& build_folder,
    const fs::path& toolchain_root, platform::fs::ContentDigestStore* kept_digests,
    std::shared_ptr<const platform::fs::SeenIdentities> seen, const std::optional<std::timespec>& built_since,
    platform::fs::KeptRecords* kept) {
    // All three conditions must hold. An untrusted candidate, a missing one or one of 63 digits
    // falls through to the computation, which may itself yield nothing.
    if (trust == SignatureTrust::trusted && candidate && hash::is_sha256_hex(*candidate)) {
        return candidate;
    }
    return pipeline::build_dependency_content_signature(build_folder, toolchain_root, kept_digests,
                                                        std::move(seen), built_since, kept);
}

// Success means that no document stands at the path, so repeating the call does no harm. Any other
// unlink error is returned, letting the caller stop before it touches the folder.
Result<void> invalidate_build_meta_commit_marker(const fs::path& meta_file) {
    // unlink, not fs::remove: a folder in the document's place must not count as deleted.
    if (::unlink(meta_file.c_str()) == 0 || errno == ENOENT) {
        return {};
    }
    return fail("failed to invalidate build metadata commit marker {}: {}", meta_file.string(),
                std::strerror(errno));
}

}  // namespace zarn::engine::orchestrator::build_metadata
