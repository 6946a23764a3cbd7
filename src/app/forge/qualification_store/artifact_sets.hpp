#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.hpp"

namespace zarn::app::forge {

// (size, SHA-256) pairs, sorted, so two multisets compare with ==.
using ArtifactMultiset = std::vector<std::pair<std::uint64_t, std::string>>;

struct StoredArtifactSet {
    std::string manifest_sha256;
    ArtifactMultiset artifacts;
};

struct ArtifactRoleEntry {
    std::string sha256;
    std::uint64_t bytes = 0;
    bool primary = false;

    friend bool operator==(const ArtifactRoleEntry&, const ArtifactRoleEntry&) = default;
};
using ArtifactRoleMap = std::map<std::string, ArtifactRoleEntry>;

// The manifest and every file it names inside the folder: ordinary files, inside the folder, of the
// stated size and digest, 128 MiB each and 512 MiB together.
std::optional<StoredArtifactSet> verify_qualification_artifact_set(const std::filesystem::path& folder,
                                                                   std::string_view manifest_bytes);

// The (bytes, sha256) pairs of a measurement record's artifact list.
std::optional<ArtifactMultiset> stage_artifact_multiset(const json::Value& record);

// The record's artifacts by role; nothing for a repeated role, a broken element or no primary element.
std::optional<ArtifactRoleMap> stage_artifact_roles(const json::Value& record);

// The record's artifactSetSha256 names exactly its artifact list.
bool stage_artifact_set_digest_matches(const json::Value& record);

// Whether the two lanes' artifacts of one stage are equivalent under the named policy.
bool artifacts_equivalent(std::string_view policy, const json::Value& zarn_record,
                          const json::Value& native_record);

}  // namespace zarn::app::forge
