#pragma once

#include <filesystem>
#include <string_view>

#include "engine/native_relink/samd/samd_error.hpp"

// Files only an upload writes: a compile-only SAMD build folder whose manifest is committed holds none.
namespace zarn::engine::native_relink::samd {

// Bootloader-merged images, UF2 images and upload manifests, by name in any ASCII case.
bool is_upload_only_artifact(std::string_view file_name);

// Deletes the upload-only files directly in the build folder; one that is no ordinary file is refused.
// Files deleted before a failure stay deleted.
SamdResult<void> remove_stale_upload_artifacts(const std::filesystem::path& build_folder);

// Fails on the first upload-only entry directly in the build folder, or on a listing that breaks off.
SamdResult<void> check_no_upload_only_artifacts(const std::filesystem::path& build_folder);

}  // namespace zarn::engine::native_relink::samd
