#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/build_services/fast_build_profile.hpp"
#include "engine/fqbn/board_target.hpp"

// Where the build cache files each board's entries: the folder tree below "ZARN_Builds", the two cache
// keys of a board and the force-rebuild markers.
namespace zarn::engine::pipeline::build_cache {

using build_services::CompileProfileKind;

inline constexpr std::string_view k_build_cache_folder_name = "ZARN_Builds";
inline constexpr std::string_view k_metadata_folder_name = "metadata";
// The folder below the cache root that holds the build folders and first-project generations.
inline constexpr std::string_view k_build_folder_name = "build";
// The whole content of a marker, without a line end.
inline constexpr std::string_view k_force_rebuild_marker_content = "force-rebuild-v1";

// Every profile folder name a board's entries may carry: the four written today, then four retired
// names that are never written any more but still removed.
inline constexpr std::array<std::string_view, 8> k_cache_profile_folders = {
    "qfast2", "sfast2", "pfast3", "rel", "qfast", "sfast", "pfast", "pfast2"};

// The build cache below the private temporary folder (the same folder for every board and run).
std::filesystem::path build_cache_root(const std::filesystem::path& temp_root);

// The primary key: the folder-safe base FQBN (at most 24 characters), "_", and the SHA-256 of the
// canonical FQBN.
std::string fqbn_cache_key_of(const fqbn::BoardTarget& board);

// The older key: the folder-safe canonical FQBN with its options (at most 64 characters), "_", and the
// same digest. Neither key depends on the order the options were written in.
std::string legacy_fqbn_cache_key(const fqbn::BoardTarget& board);

// Both keys in byte order, once each (one key when they are equal): every key a board's entries may
// be filed under.
std::vector<std::string> cache_key_aliases(const fqbn::BoardTarget& board);

// "sketch_" + key + "_" + profile folder: the name of a build folder and of a prebuilt snapshot.
std::string build_folder_name(std::string_view key, std::string_view profile_folder);

// root/build/sketch_K_P.
std::filesystem::path build_folder_path(const std::filesystem::path& root, const fqbn::BoardTarget& board,
                                        CompileProfileKind profile);

// root/build/qN: the folder of one first-project generation.
std::filesystem::path generation_build_root(const std::filesystem::path& root, std::uint64_t generation);

// root/build/qN/sketch_K_P.
std::filesystem::path generation_build_folder_path(const std::filesystem::path& root,
                                                   const fqbn::BoardTarget& board, CompileProfileKind profile,
                                                   std::uint64_t generation);

// The marker of the primary key directly in the cache root: K + ".force-rebuild".
std::filesystem::path force_rebuild_marker_path(const std::filesystem::path& cache_root,
                                                const fqbn::BoardTarget& board);

// One marker per key of `cache_key_aliases`, in its order. A forced rebuild is pending while any exists.
std::vector<std::filesystem::path> board_force_rebuild_marker_paths(const std::filesystem::path& cache_root,
                                                                    const fqbn::BoardTarget& board);

}  // namespace zarn::engine::pipeline::build_cache
