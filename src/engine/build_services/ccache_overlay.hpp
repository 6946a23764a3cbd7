#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zarn::engine::build_services {

// Whether compiles may go through the ccache forwarders; `probe` asks `ensure_ccache_shims` first. The
// overlay itself routes only for `available`: callers resolve `probe`.
enum class CcacheAvailability { unavailable, available, probe };

// `probe` answered by `ensure_ccache_shims` (ready forwarders count as available, an error as
// unavailable); the other values unchanged.
CcacheAvailability resolve_ccache_availability(const std::filesystem::path& root,
                                               CcacheAvailability availability);

// The "key=value" lines (each ending in a line feed) that route one Arduino CLI run's compiles through
// the forwarder folder "bin/ccache" of `root` while preprocessing, archiving, linking, objcopy and size
// keep the platform's own compiler folder ("compiler.path.nocache"), and that append the
// "{compiler.zarn.final_flags}" placeholder to the C and C++ flags. None without ccache or when
// `platform_txt` cannot be read as UTF-8.
std::optional<std::string> build_ccache_property_overlay(const std::filesystem::path& root,
                                                         const std::filesystem::path& platform_txt,
                                                         CcacheAvailability availability);

// The first `key=` line of `text` whose value uses "{compiler.path}", with it replaced by
// "{compiler.path.nocache}".
std::optional<std::pair<std::string, std::string>> nocache_recipe_override(std::string_view key,
                                                                           std::string_view text);

// Deletes every "platform.local.txt" of the installed platforms whose content is exactly the overlay
// that would be built now (earlier versions wrote it there); any other file stays. The count deleted.
std::uint64_t remove_legacy_platform_overlays(const std::filesystem::path& root);

// `remove_legacy_platform_overlays` for the first root of the process, logged when anything was
// deleted; later calls return the first count.
std::uint64_t remove_legacy_platform_overlays_once(const std::filesystem::path& root);

}  // namespace zarn::engine::build_services
