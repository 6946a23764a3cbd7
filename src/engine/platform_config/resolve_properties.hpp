#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/platform_config/properties_file.hpp"

namespace zarn::engine::platform_config {

// Suffix of the property variants for the host system (".linux" here; ".windows" on Windows).
inline constexpr std::string_view k_host_property_suffix = ".linux";
// `runtime.os` of the host system.
inline constexpr std::string_view k_host_runtime_os = "linux";

struct PropertyResolutionRequest {
    std::filesystem::path root;  // toolchain root holding "packages"
    std::string fqbn;            // "build.fqbn"; validated by the caller
    std::filesystem::path build_path;
    std::filesystem::path source_path;
    std::string project_name;
    std::vector<std::pair<std::string, std::string>> extra_properties;  // override everything, in order
};

// The complete, expanded property map of the board's installed platform, built from its platform and
// board files (with local overrides and menu options), derived keys, runtime tool paths, host variants
// and the caller's extra properties. The board comes parsed where its text entered (a command line's
// board read leniently); `request.fqbn` is only "build.fqbn".
Result<PlatformPropertyMap> resolve_platform_properties(const PropertyResolutionRequest& request,
                                                        const fqbn::Fqbn& board);
// The same for a decoded board, its options read as the lenient form reads them.
Result<PlatformPropertyMap> resolve_platform_properties(const PropertyResolutionRequest& request,
                                                        const fqbn::BoardTarget& board);

// For every key "<name><suffix>" sets "<name>" to the same value; the suffixed keys stay.
void apply_property_variant_overrides(PlatformPropertyMap& properties, std::string_view suffix);

// The Windows form of the variant overrides.
inline void apply_windows_property_overrides(PlatformPropertyMap& properties) {
    apply_property_variant_overrides(properties, ".windows");
}

}  // namespace zarn::engine::platform_config
