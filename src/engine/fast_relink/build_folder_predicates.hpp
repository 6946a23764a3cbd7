#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/documents/compile_database.hpp"
#include "engine/fast_relink/input_facts.hpp"
#include "engine/platform_config/properties_file.hpp"
#include "platform/fs/file_access.hpp"

// Path decisions the relink routes make again and again: the build's Core folder, the rows that still
// belong to the dependency set, when an object's inputs last changed and the platform's own libraries.
namespace zarn::engine::fast_relink {

using documents::CompileCommandEntry;

// An input time that cannot be established: newer than any real time.
inline constexpr platform::fs::uint128 k_unknown_input_time = ~platform::fs::uint128{0};

// True for the build's "core" folder and everything below it (forward-slash texts compared).
bool is_build_core_dir(const std::filesystem::path& build_folder, const std::filesystem::path& path);

// Whether a compile-commands row stays when stale rows are pruned: the sketch unit, Core objects, the
// platform's Core sources and sources below one of `root_prefixes` (forward-slash texts), also through links.
bool keep_ccdb_row_on_prune(const std::filesystem::path& build_folder,
                            const platform_config::PlatformPropertyMap& properties,
                            const std::vector<std::string>& root_prefixes, const CompileCommandEntry& row);

// The newest modification time among the source and every prerequisite the object's depfile lists
// (relative ones against the row's folder below the toolchain root of `facts`); without a depfile the
// source and the headers beside it. `k_unknown_input_time` when an input is missing or the depfile unusable.
platform::fs::uint128 newest_dependency_mtime(const CompileCommandEntry& row,
                                              const std::filesystem::path& object,
                                              const std::filesystem::path& source, InputFacts& facts);

// The "libraries" folder of "runtime.platform.path" when it is a real folder inside the root's "packages".
std::vector<std::filesystem::path> platform_library_roots(
    const platform_config::PlatformPropertyMap& properties, const std::filesystem::path& toolchain_root);

// Why each library needs the Arduino CLI's archive or link handling ("<folder> declares <key>=<value>"),
// sorted by bytes, each reason once.
std::vector<std::string> library_link_semantics_reasons(const std::vector<std::filesystem::path>& folders);

}  // namespace zarn::engine::fast_relink
