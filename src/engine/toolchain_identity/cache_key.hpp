#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/toolchain_identity/tool_dependencies.hpp"

namespace zarn::engine::toolchain_identity {

// The header of the key's input stream, also stored in persistent identities.
inline constexpr std::string_view k_cache_key_stream_header = "zarn_toolchain_cache_key_v13_portable_inputs";

// What every board built by the same tools of one installed platform shares: 64 hex digits over the
// managed CLI, ccache, platform files, cores, variants, bootloaders, platform tools and the selected
// toolchain. The expensive part of a key. Never fails: every problem is a verdict token in the stream.
std::string compute_toolchain_content(const std::filesystem::path& root, std::string_view package,
                                      std::string_view architecture, std::string_view version,
                                      const PlatformToolDependencies& dependencies, bool portable_mirror);

// A board's strong, portable key from its toolchain's content: package|architecture|label|64 hex digits
// over the platform's coordinates, the board's tool dependency scope and the content. Reads nothing.
std::string toolchain_cache_key_of(std::string_view package, std::string_view architecture,
                                   std::string_view label, std::string_view scope, std::string_view content);

// 64 lower-case hex digits, the form of a toolchain content.
bool is_toolchain_content_text(std::string_view text);

// The key's text form for a platform: "package|architecture|label|" and 64 hex digits of either case.
bool identity_text_matches_platform(std::string_view text, std::string_view package,
                                    std::string_view architecture, std::string_view label);

}  // namespace zarn::engine::toolchain_identity
