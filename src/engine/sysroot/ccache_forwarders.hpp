#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::engine::sysroot {

// Set (to any value) to keep every ccache setup off the disk.
inline constexpr std::string_view k_disable_ccache_setup_variable = "ZARN_PROBE_DISABLE_CCACHE_SETUP";

// The forwarder folder below the toolchain root's "bin", which compiler paths point at.
inline constexpr std::string_view k_forwarder_folder_name = "ccache";

enum class ForwarderForm {
    compiler,     // holds the managed ccache program, run under the compiler's name
    direct_tool,  // an exact copy of a tool that must sit beside the compilers
};

struct ForwarderPlanEntry {
    ForwarderForm form = ForwarderForm::compiler;
    std::string name;                            // file name as found
    std::filesystem::path source;                // the tool file (first in candidate order)
    std::vector<std::filesystem::path> sources;  // direct tools: every tool file of that name

    friend bool operator==(const ForwarderPlanEntry&, const ForwarderPlanEntry&) = default;
};

// Keyed by the lower-case file name.
using ForwarderPlan = std::map<std::string, ForwarderPlanEntry>;

struct CcacheShimReport {
    std::uint64_t compiler_forwarders_planned = 0;
    std::uint64_t compiler_forwarders_in_place = 0;
    std::uint64_t direct_tools_planned = 0;
    std::uint64_t direct_tools_in_place = 0;
    std::uint64_t hard_links_created = 0;
    std::uint64_t copies_created = 0;
    bool ready = false;

    friend bool operator==(const CcacheShimReport&, const CcacheShimReport&) = default;
};

// Keeps "bin/ccache/" of the toolchain root in step with the installed board-package tools (see
// `install_ccache_shims`), on a worker thread of its own with an 8 MiB stack. An all-zero report
// without touching the disk when ZARN_PROBE_DISABLE_CCACHE_SETUP is set.
Result<CcacheShimReport> ensure_ccache_shims(const std::filesystem::path& root);

// Refreshes "bin/zarn-ccache" from "tools/zarn-ccache", discovers the compilers and target-prefixed
// objcopy/objdump of "packages/*/tools/**/bin", and writes the forwarders. The discovery is cached
// per root while the watched folders keep their stamps.
Result<CcacheShimReport> install_ccache_shims(const std::filesystem::path& root);

// Applies a plan to "ccache" inside `bin`: removes what the plan does not name, installs what differs
// as a hard link (or a copy).
Result<CcacheShimReport> write_ccache_forwarders(const std::filesystem::path& bin,
                                                 const std::filesystem::path& ccache,
                                                 const ForwarderPlan& plan);

// True for a compiler that gets a ccache forwarder (gcc, g++, cc, c++, clang, clang++, target-prefixed
// or with a version suffix); binutils wrappers such as avr-gcc-ar are not.
bool classify_ccache_tool(const std::filesystem::path& path_or_name);

// `stem` (lower case) is `name`, ends with "-name", or holds "-name-" followed by a digit.
bool tool_name_matches(std::string_view stem, std::string_view name);

// Same size and bytes; false for folders, links and any read error.
bool files_identical(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zarn::engine::sysroot
