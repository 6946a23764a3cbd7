#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::app::forge {

// The target a local qualification must have been measured for, compared as given.
struct QualificationTarget {
    std::string fqbn;
    std::string core_version;
    std::string cli_version;
    std::string toolchain_key;
    std::string host_identity_sha256;
    std::string sketch_sha256;
};

// The content digest after the toolchain key's last '|', untrimmed; nothing unless it trims to a digest.
std::optional<std::string_view> toolchain_content_digest(std::string_view toolchain_key);

// False only when the folder's candidate.json names another target; a folder it cannot tell about is
// kept for the full verification, which is what decides. Saves hashing for folders of other targets.
bool is_candidate_for_target(const std::filesystem::path& folder, const QualificationTarget& target);

}  // namespace zarn::app::forge
