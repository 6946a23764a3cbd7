#pragma once

#include <filesystem>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/platform_config/properties_file.hpp"

// The Core archive a direct link needs: found in a build folder, or packed anew from the Core objects
// the Arduino CLI left there.
namespace zarn::engine::fast_relink {

// The archive to use: core/core.a, else core.a at the top, else the first "core.a" (any letter case) at
// most five folder levels down, else core/core.a even though it does not exist.
std::filesystem::path locate_core_archive(const std::filesystem::path& build_path);

// Every "core.a" (any letter case) below `folder`, at most five folder levels down, never entering links.
std::vector<std::filesystem::path> find_core_archives(const std::filesystem::path& folder);

// Every file ending in ".o" (any letter case) below `folder`, never entering links.
std::vector<std::filesystem::path> collect_core_objects(const std::filesystem::path& folder);

// The archive of `locate_core_archive` when it exists; otherwise core/core.a packed from every Core object
// in one run of the platform's archiver ("compiler.ar.cmd", "compiler.ar.flags", "compiler.path").
Result<std::filesystem::path> rebuild_core_archive(const std::filesystem::path& build_path,
                                                   const platform_config::PlatformPropertyMap& properties,
                                                   const build_services::BuildContext& context);

}  // namespace zarn::engine::fast_relink
