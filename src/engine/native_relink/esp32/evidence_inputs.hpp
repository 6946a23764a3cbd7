#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/error/error.hpp"
#include "engine/native_relink/esp32/native_link_command.hpp"
#include "engine/native_relink/esp32/sketch_only_relink.hpp"

// Which folders and files the ESP32 library relink evidence of a build may cover: the library roots the
// compile database and the sketch's headers prove in use, closed over their declared dependencies, and
// the managed roots inside which compilers, working folders, dependencies and response files may lie.
namespace zarn::engine::native_relink::esp32 {

// The library roots in use, canonical, observed ones first then declared dependencies; at most 8.
Result<std::vector<std::filesystem::path>> collect_esp32_library_relink_inputs(
    const std::filesystem::path& build_dir, const std::filesystem::path& platform_root,
    const std::vector<std::filesystem::path>& selected_library_dirs, const std::set<std::string>& sketch_headers);

// The values the caller knows of the build besides its folders.
struct Esp32LibraryBuildFacts {
    fqbn::BoardTarget board;
    std::string build_signature;
    std::string toolchain_key;
    std::string property_contract_sha256;
    std::string project_name;
};

// The folders of the build: the installed platform, the Arduino CLI project folder and its managed
// working folder, as the caller resolved them.
struct Esp32LibraryBuildFolders {
    std::filesystem::path toolchain_root;
    std::filesystem::path platform_root;
    std::filesystem::path build_dir;
    std::filesystem::path cli_project_dir;
    std::filesystem::path managed_cli_cwd;
};

Result<Esp32LibraryEvidenceInputs> collect_esp32_library_evidence(
    const Esp32LibraryBuildFacts& facts, const Esp32LibraryBuildFolders& folders,
    const std::vector<std::filesystem::path>& selected_library_dirs, const std::set<std::string>& sketch_headers,
    const Esp32NativeLinkInputs& link_inputs, const std::filesystem::path& manifest_path);

}  // namespace zarn::engine::native_relink::esp32
