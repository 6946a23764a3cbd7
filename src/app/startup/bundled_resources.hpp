#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/sysroot/toolchain_root.hpp"

namespace zarn::app::startup {

// The names of our Arduino CLI and the managed ccache program, in the resource folder's "bin" and the
// data root's "bin".
using engine::sysroot::k_arduino_cli_file_name;
using engine::sysroot::k_managed_ccache_file_name;

// Staging suffixes of an activation target, kept beside it.
inline constexpr std::string_view k_incoming_suffix = ".zarn-incoming";
inline constexpr std::string_view k_previous_suffix = ".zarn-previous";

struct ActivationResult {
    // True when the target was replaced, false when it already held the source's content.
    bool updated = false;
    // Digest of the source, which the target has after success.
    std::string sha256;

    friend bool operator==(const ActivationResult&, const ActivationResult&) = default;
};

// Copies `source` to `target` through a verified staging copy, keeping the former target until the new
// one is proven and putting it back when a step fails. A target with the source's content is left
// untouched. Leftovers of an interrupted activation are recovered or removed first.
Result<ActivationResult> activate_bundled_resource(const std::filesystem::path& source,
                                                   const std::filesystem::path& target);

// SHA-256 of a file, streamed in 64 KiB blocks, as 64 lower-case hexadecimal characters.
Result<std::string> resource_file_sha256(const std::filesystem::path& path);

// `target` with `suffix` appended to its final name.
Result<std::filesystem::path> staging_sibling_path(const std::filesystem::path& target,
                                                   std::string_view suffix);

// The first usable "user:" folder of an Arduino CLI configuration file, relative values taken from the
// file's folder; none when the file cannot be read or holds no such line.
std::optional<std::filesystem::path> read_cli_user_directory(const std::filesystem::path& config_file);

// The file of the running program, links resolved.
Result<std::filesystem::path> running_executable();

// The application's resource folder: "resources" beside the running program.
Result<std::filesystem::path> resource_folder();

// Activates the resource folder's Arduino CLI into `data_root`/bin, authenticates the copy and
// remembers it for `bundled_arduino_cli_path`.
Result<void> resolve_bundled_arduino_cli(const Result<std::filesystem::path>& resources,
                                         const std::filesystem::path& data_root);

// Activates the resource folder's ccache into `data_root`/tools and then `data_root`/bin.
Result<void> resolve_bundled_ccache(const Result<std::filesystem::path>& resources,
                                    const std::filesystem::path& data_root);

// The Arduino CLI copy that activation proved; none before that.
std::optional<std::filesystem::path> activated_arduino_cli();

// Forgets the activated copy, as a new process starts without one.
void forget_activated_arduino_cli();

// The activated Arduino CLI while it exists, else the resource folder's own copy.
std::filesystem::path bundled_arduino_cli_path(const std::filesystem::path& resources);

}  // namespace zarn::app::startup
