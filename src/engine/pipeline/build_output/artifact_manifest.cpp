#include "engine/pipeline/build_output/artifact_manifest.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/file_digest.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::pipeline {

namespace fs = std::filesystem;

namespace {

bool is_image_name(std::string_view name) {
    const std::string lower = text::to_ascii_lowercase(name);
    return lower.ends_with(".elf") || lower.ends_with(".hex") || lower.ends_with(".bin");
}

// Size and digest of one image, read once.
Result<documents::BuildArtifactIdentity> identify_artifact(const fs::path& path, std::string name) {
    const std::string shown = path_text::path_to_text(path);
    auto hashed = [&]() -> Result<build_services::FileSha256> {
        const platform::fs::Fd file = ZARN_TRY(platform::fs::open_regular_no_follow(path));
        return build_services::sha256_open_file(file, path);
    }();
    if (!hashed) {
        return fail_with_cause(fmt::format("failed to hash build artifact {}", shown),
                               std::move(hashed.error()));
    }
    if (hashed->size == 0) {
        return fail("build artifact is empty: {}", shown);
    }
    return documents::BuildArtifactIdentity{std::move(name), hashed->size, std::move(hashed->sha256)};
}

}  // namespace

std::array<std::string, 3> primary_artifact_names(std::string_view project_name) {
    return {fmt::format("{}.ino.elf", project_name), fmt::format("{}.ino.hex", project_name),
            fmt::format("{}.ino.bin", project_name)};
}

Result<BuildArtifactManifest> find_primary_sketch_artifact(const fs::path& build_folder,
                                                           std::string_view project_name) {
    const std::string shown = path_text::path_to_text(build_folder);
    if (!platform::fs::disk::exists(build_folder)) {
        return fail("build artifact directory is missing: {}", shown);
    }
    const auto entries = platform::fs::folder_entries(build_folder);
    if (!entries) {
        return fail_with_cause(fmt::format("failed to read build artifacts in {}", shown),
                               Error{entries.error().text()});
    }
    BuildArtifactManifest manifest{documents::k_build_artifact_manifest_schema_version, "", {}};
    for (const platform::fs::FolderEntry& entry : *entries) {
        if (entry.kind == platform::fs::disk::Kind::folder || entry.kind == platform::fs::disk::Kind::link) {
            continue;
        }
        std::string name = entry.path.filename().string();
        if (!text::is_valid_utf8(name)) {
            return fail("build artifact name is not valid UTF-8");
        }
        if (is_image_name(name)) {
            manifest.artifacts.push_back(ZARN_TRY(identify_artifact(entry.path, std::move(name))));
        }
    }
    std::ranges::sort(manifest.artifacts, {}, &documents::BuildArtifactIdentity::relative_path);
    for (const std::string& name : primary_artifact_names(project_name)) {
        if (std::ranges::find(manifest.artifacts, name, &documents::BuildArtifactIdentity::relative_path) !=
            manifest.artifacts.end()) {
            manifest.primary_relative_path = name;
            return manifest;
        }
    }
    return fail(
        "no primary sketch ELF/HEX/BIN found for project {} (auxiliary images cannot authenticate a build)",
        project_name);
}

bool artifact_manifest_still_matches(const fs::path& build_folder, std::string_view project_name,
                                     const BuildArtifactManifest& recorded) {
    const auto names = primary_artifact_names(project_name);
    const auto& artifacts = recorded.artifacts;
    if (recorded.schema_version != documents::k_build_artifact_manifest_schema_version || artifacts.empty() ||
        std::ranges::find(names, recorded.primary_relative_path) == names.end() ||
        std::ranges::find(artifacts, recorded.primary_relative_path,
                          &documents::BuildArtifactIdentity::relative_path) == artifacts.end()) {
        return false;
    }
    const Result<BuildArtifactManifest> fresh = find_primary_sketch_artifact(build_folder, project_name);
    if (!fresh || fresh->schema_version != documents::k_build_artifact_manifest_schema_version ||
        fresh->primary_relative_path != recorded.primary_relative_path ||
        fresh->artifacts.size() != artifacts.size()) {
        return false;
    }
    return std::ranges::equal(fresh->artifacts, artifacts, [](const auto& a, const auto& b) {
        return a.relative_path == b.relative_path && a.sha256 == b.sha256 && a.size == b.size;
    });
}

}  // namespace zarn::engine::pipeline
