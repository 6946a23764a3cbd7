#pragma once

#include <filesystem>
#include <string_view>

#include "base/error/error.hpp"
#include "update_protocol/update_channel.hpp"

namespace zarn::app::update {

// The name of the link beside the installed trees that names the tree the launcher starts.
inline constexpr std::string_view k_current_link = "current";

// Applies the update request the application left at `request_path` to its per-user installation: the
// envelope must verify with the channel's key, the installer must match the signed size and digest, and
// the offer must be newer than `installed_version`, the version of the tree being updated (never the
// version the request claims). The installer is unpacked into a fresh folder beside
// the installed tree and the "current" link is switched to it by one rename; the old tree stays. Any
// refusal leaves link and trees as they were. Gives the new tree.
Result<std::filesystem::path> apply_update_request(const std::filesystem::path& request_path,
                                                   const update_protocol::Channel& channel,
                                                   std::string_view installed_version);

}  // namespace zarn::app::update
