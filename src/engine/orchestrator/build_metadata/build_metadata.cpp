#include "engine/orchestrator/build_metadata/build_metadata.hpp"

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "engine/documents/document_file.hpp"
#include "engine/pipeline/dependency_evidence/dependency_content.hpp"

namespace zarn::engine::orchestrator::build_metadata {

namespace fs = std::filesystem;

BuildMetadataPaths build_metadata_paths(const fs::path& metadata_folder, std::string_view board_key,
                                        std::string_view profile_folder) {
    const auto named = [&](std::string_view prefix, std::string_view extension) {
        return metadata_folder / fmt::format("{}{}_{}{}", prefix, board_key, profile_folder, extension);
    };
    return {named("meta_", ".json"), named("backup_", ".ino"), named("relink_props_", ".json")};
}

std::string serialize_build_meta(const BuildMeta& meta) {
    return json::serialize(meta);
}

Result<BuildMeta> parse_build_meta(std::string_view text) {
    return documents::deserialize_build_meta(text);
}

BuildDocuments read_build_documents(const fs::path& meta_file, const fs::path& backup_file) {
    return {documents::read_document_text(meta_file, k_build_document_max_bytes),
            documents::read_document_text(backup_file, k_build_document_max_bytes)};
}

std::optional<std::string> dependency_signature_or_compute(const std::optional<std::string>& candidate,
                                                           SignatureTrust trust, const fs::path& build_folder,
                                                           const fs::path& toolchain_root) {
    if (trust == SignatureTrust::trusted && candidate && hash::is_sha256_hex(*candidate)) {
        return candidate;
    }
    return pipeline::build_dependency_content_signature(build_folder, toolchain_root);
}

Result<void> invalidate_build_meta_commit_marker(const fs::path& meta_file) {
    // unlink, not fs::remove: a folder in the document's place must not count as deleted.
    if (::unlink(meta_file.c_str()) == 0 || errno == ENOENT) {
        return {};
    }
    return fail("failed to invalidate build metadata commit marker {}: {}", meta_file.string(),
                std::strerror(errno));
}

}  // namespace zarn::engine::orchestrator::build_metadata
