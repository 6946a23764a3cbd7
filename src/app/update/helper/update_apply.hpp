#pragma once

#include <filesystem>
#include <string_view>

#include "base/error/error.hpp"
#include "platform/fs/fd.hpp"
#include "update_protocol/signed_manifest.hpp"
#include "update_protocol/update_channel.hpp"

namespace zarn::app::update {

// The name of the link beside the installed trees that names the tree the launcher starts.
inline constexpr std::string_view k_current_link = "current";

// An update whose request, signed envelope and installer passed every check, with the installer held
// open: what is unpacked is the file that was checked, whatever its path names later.
struct VerifiedUpdate {
    update_protocol::Manifest manifest;
    std::filesystem::path install_root;
    std::filesystem::path installer;  // names the installer in messages only
    platform::fs::Fd installer_file;
};

// Reads the update request the application left at `request_path` and checks it: the envelope must
// verify with the channel's key, the installer must match the signed size and digest, and the offer must
// be newer than `installed_version`, the version of the tree being updated (never the version the request
// claims).
Result<VerifiedUpdate> verify_update_request(const std::filesystem::path& request_path,
                                             const update_protocol::Channel& channel,
                                             std::string_view installed_version);

// Installs a verified update into its per-user installation: the installer is unpacked from its open
// file into a fresh folder beside the installed tree, and the "current" link is switched to it by one
// rename; the old tree stays. Any refusal leaves link and trees as they were. Gives the new tree.
Result<std::filesystem::path> install_verified_update(const VerifiedUpdate& update);

// Both: applies the update request at `request_path`.
Result<std::filesystem::path> apply_update_request(const std::filesystem::path& request_path,
                                                   const update_protocol::Channel& channel,
                                                   std::string_view installed_version);

}  // namespace zarn::app::update
