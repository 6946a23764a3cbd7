#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/build_services/ccache_overlay.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/platform_config/properties_file.hpp"

namespace zarn::engine::build_services {

inline constexpr std::string_view FAST_BUILD_CONTRACT =
    "zarn-fast-build-contract-v9:command-scoped-ccache-native-file-paths-O1-final-g0-no-lto-expanded-ccdb-"
    "core-"
    "deps-portable-response-guard";
inline constexpr std::string_view FAST_CCACHE_NAMESPACE =
    "zarn-fast-ccache-namespace-v3:no-basedir,no-system-headers,no-time-macros";

enum class CompileProfileKind : std::uint8_t {
    quick_fast = 0,
    shared_fast = 1,
    portable_fast = 2,
    release = 3
};

// The profile's folder name in core-cache signatures: "qfast2", "sfast2", "pfast3", "rel".
std::string_view profile_folder_name(CompileProfileKind kind);

struct BuildSignatureInput {
    std::string_view subject;
    std::string_view cli_version;
    std::string_view toolchain_identity;
    const std::vector<std::string>& entries;  // hashed in list order
};

// SHA-256 of "zarn_build_signature_v1", then subject, CLI version, toolchain identity and every entry,
// each followed by a line feed; 64 lower-case hexadecimal digits.
std::string hash_build_signature(const BuildSignatureInput& input);

// Adds the two contract texts when missing, then sorts the list by bytes.
void add_fast_build_contract_markers(std::vector<std::string>& entries);

// The signature of a compile: the board's text, CLI version, toolchain identity and library folders, with
// the contract texts mixed in.
std::string compute_fast_build_signature(const fqbn::BoardTarget& board, std::string_view cli_version,
                                         std::string_view toolchain_identity,
                                         const std::vector<std::string>& libraries);

// The signature of a profile's core cache: its policy, the board, the CLI version of the root, the toolchain
// identity and the compilers' time environment.
std::string core_cache_signature(const std::filesystem::path& root, const fqbn::BoardTarget& board,
                                 CompileProfileKind kind, std::string_view toolchain_identity);

// A digest of SOURCE_DATE_EPOCH and TZ as the compilers see them (absent differs from empty).
std::string compiler_time_environment();

struct PropertyOverride {
    std::string key;
    std::string value;  // empty switches a recipe or hook off

    friend bool operator==(const PropertyOverride&, const PropertyOverride&) = default;
};

// The command-scoped build properties of a profile, in the order they are passed: the ccache overlay
// (when the platform resolves and ccache is available), the skipped packaging recipes, the hook
// replacements and the speed flags. Release gets none.
std::vector<PropertyOverride> prepare_fast_build_profile(const std::filesystem::path& root,
                                                         const fqbn::BoardTarget& board,
                                                         CompileProfileKind kind, CcacheAvailability ccache);

// Appends "--build-property" and "key=value" for each of the profile's property overrides, in order.
void push_build_property_args(std::vector<std::string>& arguments, const std::filesystem::path& root,
                              const fqbn::BoardTarget& board, CompileProfileKind kind,
                              CcacheAvailability ccache);

// What one of the profiles' own create-if-missing prebuild hooks does, so it can be done without a shell.
enum class FastHookEffect { make_folder, create_empty_file };

struct FastHookAction {
    FastHookEffect effect;
    std::filesystem::path path;  // the folder to make (with its parents), or the file to create when no
                                 // regular file is there
};

// The action of a prebuild hook whose expanded command is exactly the profiles' own replacement under
// `key` with the property it names taken from `properties`; none for any other command.
std::optional<FastHookAction> fast_hook_action(std::string_view key, std::string_view command,
                                               const platform_config::PlatformPropertyMap& properties);

// The number N of a "recipe.hooks.prebuild.N.pattern" key of a property line; none otherwise.
std::optional<std::uint32_t> prebuild_hook_number(std::string_view line);

// "packages/<vendor>/hardware/<architecture>/<newest version>" of the board below the root, when it is a
// folder inside the root.
std::optional<std::filesystem::path> resolve_installed_platform_dir(const std::filesystem::path& root,
                                                                    const fqbn::BoardTarget& board);

}  // namespace zarn::engine::build_services
