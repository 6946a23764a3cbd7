#include "engine/toolchain_identity/cache_key.hpp"

#include <array>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/log/app_logger.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "base/time/elapsed.hpp"
#include "engine/build_services/content_identity.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "engine/toolchain_identity/content_stamps.hpp"
#include "engine/toolchain_identity/input_collection.hpp"
#include "engine/toolchain_identity/paths.hpp"
#include "engine/toolchain_identity/tool_content_memo.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::toolchain_identity {

namespace fs = std::filesystem;

namespace {

using std::string_view_literals::operator""sv;
using Clock = std::chrono::steady_clock;

void timing_line(std::string_view label, Clock::time_point start) {
    log::write(log::Level::debug, "zarn_identity_timing",
               fmt::format("{}{}ms", label, time::elapsed_milliseconds(start)));
}

void feed_managed_cli(hash::Sha256& hash, const fs::path& root) {
    hash.update("zarn-managed-arduino-cli-v1\0"sv);
    const auto managed = build_services::resolve_managed_arduino_cli(root);
    if (!managed) {
        hash.update("missing-or-unsafe\n");
        return;
    }
    const auto stat = build_services::stat_file_identity(*managed);
    if (!stat) {
        hash.update("unreadable-or-moving\n");
        return;
    }
    const auto relative = path_text::path_below(stat->canonical_cli_path, managed->canonical_root);
    if (!relative || relative->empty() || !text::is_valid_utf8(relative->string())) {
        hash.update("canonical-path-escaped\n");
        return;
    }
    const std::string text = path_text::to_forward_slash_path(*relative);
    hash.update_u64_le(text.size());
    hash.update(text);
    hash.update_u64_le(stat->identity.size);
    hash.update({reinterpret_cast<const char*>(stat->sha256.data()), stat->sha256.size()});
    hash.update("\n");
}

// The memoised stamp of `memo_key`, or the one computed by `collect` and stamped now.
template <class Collect>
std::string memoised_stamp(const std::string& memo_key, const fs::path& root, std::string_view label,
                           Collect&& collect) {
    if (auto stamp = lookup_strong_content_memo(memo_key)) {
        return std::move(*stamp);
    }
    std::vector<fs::path> files;
    std::vector<fs::path> directories;
    collect(files, directories);
    return strong_content_stamp(memo_key, root, label, std::move(files), std::move(directories));
}

// The platform's section of the key's stream: its configuration files, partitions, trees and tools.
std::string platform_section(const fs::path& platform) {
    const Clock::time_point start = Clock::now();
    const std::string platform_text = path_text::to_forward_slash_path(platform);
    std::string bytes = "platform-configuration-v1\n";
    bytes += memoised_stamp(
        "platform-configuration-v1:" + platform_text, platform, "platform-configuration-v1",
        [&](std::vector<fs::path>& files, std::vector<fs::path>& directories) {
            directories.push_back(platform);
            for (const char* name : {"platform.txt", "platform.local.txt", "boards.txt", "boards.local.txt",
                                     "programmers.txt", "programmers.local.txt"}) {
                files.push_back(platform / name);
            }
        });

    const fs::path partitions = platform / "tools" / "partitions";
    if (platform::fs::disk::is_folder(partitions)) {
        bytes += "partition-definitions-v1\n";
        bytes += memoised_stamp("partition-definitions-v2:" + path_text::to_forward_slash_path(partitions),
                                partitions, "partition-definitions-v2",
                                [&](std::vector<fs::path>& files, std::vector<fs::path>& directories) {
                                    collect_tree_inputs(partitions, files, directories);
                                });
    }

    bytes += stamp_complete_tree(platform / "cores", "cores-v1");
    bytes += stamp_complete_tree(platform / "variants", "variants-v1");
    bytes += stamp_complete_tree(platform / "bootloaders", "platform-bootloaders-v1");

    bytes += "platform-tools-v3-no-install-receipt\n";
    bytes +=
        memoised_stamp("platform-tools-v3:" + platform_text, platform, "platform-tools-v3-no-install-receipt",
                       [&](std::vector<fs::path>& files, std::vector<fs::path>& directories) {
                           directories.push_back(platform);
                           const fs::path tools = platform / "tools";
                           if (platform::fs::disk::is_folder(tools)) {
                               collect_tree_inputs(tools, files, directories);
                           }
                       });
    timing_line("platform-core ", start);
    return bytes;
}

// The platform's entries that are not part of its recipe surface.
constexpr std::array<std::string_view, 2> k_outside_recipe_surface = {"installed.json", "libraries"};

// The recipe surface of a platform without a qualified tool list: every entry but installed.json and
// libraries, links by their canonical target.
std::optional<std::string> generic_recipe_surface(const fs::path& platform) {
    const std::string memo_key =
        "generic-platform-recipe-surface-v1:" + path_text::to_forward_slash_path(platform);
    if (auto stamp = lookup_strong_content_memo(memo_key)) {
        return stamp;
    }
    std::vector<fs::path> files;
    std::vector<fs::path> directories;
    if (!collect_tree_inputs(platform, files, directories, k_outside_recipe_surface)) {
        return std::nullopt;
    }
    return strong_content_stamp(memo_key, platform, "generic-platform-recipe-surface-v1", std::move(files),
                                std::move(directories));
}

// The stamp of the package's compilers and binutils; none without a tools folder.
std::optional<std::string> critical_tool_stamp(const fs::path& package_tools) {
    if (!platform::fs::disk::is_folder(package_tools)) {
        return std::nullopt;
    }
    return memoised_stamp("critical-tool-content-v2:" + path_text::to_forward_slash_path(package_tools),
                          package_tools, "critical-tool-content-v2",
                          [&](std::vector<fs::path>& files, std::vector<fs::path>& directories) {
                              collect_critical_tool_inputs(package_tools, files, directories);
                          });
}

// The recipe surface's part of the generic toolchain section.
std::string generic_surface_section(const fs::path& platform) {
    std::string bytes = "generic-platform-recipe-surface-v1";
    bytes.push_back('\0');
    if (!platform::fs::disk::is_folder(platform)) {
        return bytes + "missing\n";
    }
    const auto stamp = generic_recipe_surface(platform);
    return bytes + (stamp ? *stamp : std::string("unreadable\n"));
}

void feed_generic_toolchain(hash::Sha256& hash, std::string_view surface_section,
                            const std::optional<std::string>& tools_stamp) {
    hash.update(surface_section);
    hash.update("generic-tools-fallback-v1\n");
    if (!tools_stamp) {
        hash.update("tools-missing\n");
        return;
    }
    hash.update("critical-tool-content-v1\n");
    hash.update(*tools_stamp);
}

// One selected tool's section; false when the tool is incomplete.
bool feed_selected_tool(hash::Sha256& hash, const fs::path& root, const SelectedTool& tool,
                        bool portable_mirror) {
    hash.update("selected-tool-root-v2\0"sv);
    hash.update(portable_mirror ? portable_tool_path_text(tool.label) : tool.label);
    hash.update("\0"sv);
    const auto relative = root_relative_path_text(root, tool.tool_root);
    if (!relative) {
        hash.update("invalid-root-path\n");
        return false;
    }
    hash.update(portable_mirror ? portable_tool_path_text(*relative) : *relative);
    hash.update("\0"sv);
    const Clock::time_point start = Clock::now();
    PathSet files;
    PathSet directories;
    if (!collect_selected_tool_inputs(root, tool, files, directories)) {
        hash.update("missing-unsafe-or-unreadable-root\n");
        return false;
    }
    for (const fs::path& directory : directories) {
        const auto inside = path_text::path_below(directory, tool.tool_root);
        if (!inside || !text::is_valid_utf8(inside->string())) {
            hash.update("invalid-directory-path\n");
            return false;
        }
        hash.update("directory\0"sv);
        hash.update(inside->generic_string());
        hash.update("\n");
    }
    timing_line(fmt::format("tool-root {} files={} enum=", tool.label, files.size()), start);
    // The tool root's files enter as the digest of their records, so every board on the toolchain
    // shares one reading of them.
    const ToolContent content = selected_tool_content(tool.tool_root, files);
    hash.update("selected-tool-content-v1\0"sv);
    hash.update({reinterpret_cast<const char*>(content.digest.data()), content.digest.size()});
    hash.update("\n");
    return content.complete;
}

void feed_resolved_toolchain(hash::Sha256& hash, const fs::path& root, const ResolvedTools& resolved,
                             bool portable_mirror) {
    hash.update("qualified-selected-tools-v2\n");
    bool complete = !resolved.tools.empty();
    for (const SelectedTool& tool : resolved.tools) {
        complete = feed_selected_tool(hash, root, tool, portable_mirror) && complete;
    }
    if (!complete) {
        hash.update("qualified-selected-tools-incomplete\n");
    }
}

bool is_hex_digit(char character) {
    return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f') ||
           (character >= 'A' && character <= 'F');
}

}  // namespace

std::string compute_toolchain_content(const fs::path& root, std::string_view package,
                                      std::string_view architecture, std::string_view version,
                                      const PlatformToolDependencies& dependencies, bool portable_mirror) {
    const fs::path platform = root / "packages" / package / "hardware" / architecture / version;
    const fs::path package_tools = root / "packages" / package / "tools";
    // The managed CLI's digest is the long read. The platform's stamps and, without a qualified tool list,
    // the recipe surface and the tools' stamp (which re-reads their compilers even when memoised) are
    // taken beside it and fed after it in stream order.
    std::future<std::string> platform_bytes =
        std::async(std::launch::async, [&platform] { return platform_section(platform); });
    std::future<std::optional<std::string>> generic_tools;
    std::future<std::string> generic_surface;
    if (dependencies.generic()) {
        generic_tools =
            std::async(std::launch::async, [&package_tools] { return critical_tool_stamp(package_tools); });
        generic_surface =
            std::async(std::launch::async, [&platform] { return generic_surface_section(platform); });
    }
    hash::Sha256 hash;
    hash.update(k_cache_key_stream_header);
    hash.update(fmt::format("\n{}\n{}\n", k_host_os, host_arch()));
    hash.update(fmt::format("{}\n{}\n", package, architecture));

    const Clock::time_point cli_start = Clock::now();
    feed_managed_cli(hash, root);
    hash.update("zarn-command-scoped-ccache-adapter-v2-portable\0"sv);
    const fs::path ccache = root / "bin" / sysroot::k_managed_ccache_file_name;
    if (platform::fs::disk::is_file(ccache)) {
        stamp_platform_configuration_file(hash, root, ccache);
    } else {
        hash.update("ccache-unavailable\n");
    }
    timing_line("cli-adapter ", cli_start);

    hash.update(platform_bytes.get());

    if (const UnresolvedTools* unresolved = dependencies.unresolved()) {
        hash.update("qualified-selected-tools-invalid\0"sv);
        hash.update(unresolved->verdict);
        hash.update("\n");
    } else if (dependencies.generic()) {
        feed_generic_toolchain(hash, generic_surface.get(), generic_tools.get());
    } else {
        feed_resolved_toolchain(hash, root, *dependencies.resolved(), portable_mirror);
    }
    return hash.finish_hex();
}

std::string toolchain_cache_key_of(std::string_view package, std::string_view architecture,
                                   std::string_view label, std::string_view scope, std::string_view content) {
    hash::Sha256 hash;
    hash.update(k_cache_key_stream_header);
    hash.update(fmt::format("\n{}\n{}\n", k_host_os, host_arch()));
    hash.update(fmt::format("{}\n{}\n{}\n{}\n", package, architecture, label, scope));
    hash.update("toolchain-content-v1\0"sv);
    hash.update(content);
    hash.update("\n");
    return fmt::format("{}|{}|{}|{}", package, architecture, label, hash.finish_hex());
}

bool is_toolchain_content_text(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char character) {
               return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f');
           });
}

bool identity_text_matches_platform(std::string_view text, std::string_view package,
                                    std::string_view architecture, std::string_view label) {
    const std::string prefix = fmt::format("{}|{}|{}|", package, architecture, label);
    if (!text.starts_with(prefix)) {
        return false;
    }
    const std::string_view digest = text.substr(prefix.size());
    return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), is_hex_digit);
}

}  // namespace zarn::engine::toolchain_identity
