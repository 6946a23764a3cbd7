#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/native_relink/samd/release_inputs.hpp"
#include "engine/native_relink/samd/samd_error.hpp"
#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"
#include "engine/platform_config/properties_file.hpp"
#include "engine/toolchain_identity/lease.hpp"
#include "platform/fs/content_digest_store.hpp"

// The SAMD side of a Release build the Arduino CLI left: everything a relink or a baseline capture needs,
// read from the build's compile database and the board's Release recipes without the Arduino CLI.
namespace zarn::engine::pipeline {

struct SamdGateInput {
    std::filesystem::path toolchain_root;
    // The toolchain root's store of content digests (`Sysroot::content_digests`).
    platform::fs::ContentDigestStore* kept_digests = nullptr;
    fqbn::BoardTarget board;
    std::filesystem::path sketch_folder;
    std::filesystem::path build_folder;
    std::filesystem::path builds_root;
    std::string project_name;  // "Blink.ino"
    const toolchain_identity::ToolchainIdentityLease* lease = nullptr;
    NativeRelinkAccess access;
    bool host_matched = false;  // the access names this host target, toolchain root, FQBN and identity
    std::string build_signature;
    std::string sketch_source;
    // When the compile that made the build folder began: the dependency signature then stands only for
    // inputs unchanged since.
    std::optional<std::timespec> built_since;
};

struct PreparedSamdRelink {
    native_relink::samd::SamdReleaseInputs inputs;
    platform_config::PlatformPropertyMap properties;  // the Release properties the recipes came from
};

// The inputs of a SAMD relink of the build, or why it cannot be prepared. Changes no file.
Result<PreparedSamdRelink> gate_samd_native_relink(const SamdGateInput& input);

// The recipe's argument list with each placeholder of the list replaced, in order.
Result<std::vector<std::string>> expand_samd_recipe(
    const platform_config::PlatformPropertyMap& properties, std::string_view key,
    const std::vector<std::pair<std::string, std::string>>& values);

// The CMSIS archive the link searches for `library` in its nearest preceding "-L" folder.
Result<std::filesystem::path> resolve_samd_cmsis_archive(const std::vector<std::string>& link_argv,
                                                         std::string_view library,
                                                         std::string_view archive_name,
                                                         const std::filesystem::path& working_directory);

// The text after "-T" of the first argument that begins with it.
std::optional<std::string> find_linker_script_argument(const std::vector<std::string>& link_argv);

// Program and RAM sizes from the size tool's output under the board's size recipe, bound to that output.
native_relink::samd::SamdResult<documents::SamdResourceSummary> parse_samd_size_output(
    const platform_config::PlatformPropertyMap& properties, std::string_view stdout_bytes,
    std::string_view stderr_bytes);

}  // namespace zarn::engine::pipeline
