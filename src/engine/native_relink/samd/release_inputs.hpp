#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/documents/samd_native_relink_manifest.hpp"

// Everything the SAMD NativeRelink path knows about one Release build; never stored.
namespace zarn::engine::native_relink::samd {

using Paths = std::vector<std::filesystem::path>;

// One of the five commands of a SAMD Release build; argv[0] is the program.
struct SamdPlannedCommand {
    std::filesystem::path working_directory;
    std::vector<std::string> argv;
    documents::SamdCommandRole role = documents::SamdCommandRole::compile_sketch;
};

struct SamdReleaseInputs {
    documents::SamdAccessBinding access;
    std::string project_name;  // "Blink.ino"
    std::filesystem::path build_dir;
    std::filesystem::path managed_build_root;
    std::filesystem::path ccdb_path;
    std::filesystem::path build_options_path;
    std::filesystem::path generated_cpp_path;
    std::filesystem::path sketch_object_path;
    std::filesystem::path sketch_depfile_path;
    std::filesystem::path fixed_variant_object_path;
    std::filesystem::path core_archive_path;
    std::filesystem::path cmsis_archive_path;
    std::filesystem::path linker_script_path;
    std::filesystem::path elf_path;
    std::filesystem::path map_path;
    std::filesystem::path bin_path;
    std::filesystem::path hex_path;
    std::vector<SamdPlannedCommand> commands;  // role order
    Paths working_roots;
    Paths tool_roots;
    Paths external_roots;
    Paths core_source_roots;
    std::string dependency_content_signature;
    documents::SamdTranslationProof translation;
    std::string sketch_source;
    std::string normalized_source;
    documents::SamdResourceSummary resource;
    std::string source_backup_file_name;

    // Set by the caller of a run.
    std::filesystem::path state_root;
    std::filesystem::path manifest_path;
    std::filesystem::path source_backup_path;
    std::string profile;
    bool compile_only = false;
    bool force_rebuild = false;
    bool cache_reset = false;
    std::uint32_t attempt_index = 0;
    std::string translated_cpp;
};

// The one key the SAMD path compares paths by: forward slashes, no verbatim prefix, no trailing
// separator (a lone "/" or a drive root keeps its own).
std::string samd_path_key(const std::filesystem::path& path);

// "CompileSketch", "Link", "ObjcopyBin", "ObjcopyHex", "Size".
std::string_view samd_role_display_name(documents::SamdCommandRole role);

}  // namespace zarn::engine::native_relink::samd
