/*
 * Checks an ESP32 board's resolved properties one after another and stops at the first that
 * departs from the standard setup, so a caller gets either the root sketch file name or a single
 * reason. Identity is settled first (project name, build folder, source folder), then the upload
 * tool and flags, the bootloader and partitions, files lying in the sketch folder, and last the
 * artifact recipes. The property map is only read. The artifact check at the end uses no
 * properties and hands the set on to the native relink code once the images exist.
 */
#include "engine/fast_relink/esp32_release.hpp"

#include <array>

#include "base/text/utf8.hpp"
#include "engine/build_services/build_folder_documents.hpp"
#include "engine/fast_relink/root_sketch.hpp"
#include "engine/platform_config/resolve_properties.hpp"
#include "engine/uploader/error_context.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::fast_relink {

namespace fs = std::filesystem;
using build_services::property_value_unquoted;

namespace {

// Plain keys without a host suffix; the lookup tries the suffixed form of each one first.
constexpr std::array<std::string_view, 4> k_artifact_recipes = {
    "recipe.hooks.prebuild.4.pattern", "recipe.objcopy.partitions.bin.pattern", "recipe.objcopy.bin.pattern",
    "recipe.hooks.objcopy.postobjcopy.4.pattern"};

// Compares folders by canonical path, not by text, so "build/../build" and "build" count as the
// same folder. The label starts the error texts built here, which tells the caller which property
// was refused.
Result<void> require_same_folder(const platform_config::PlatformPropertyMap& properties,
                                 const std::string& key, const fs::path& folder, const std::string& label) {
    const auto value = properties.find(key);
    if (value == properties.end()) {
        return fail(label + " is missing");
    }
    const fs::path expected = ZARN_TRY(uploader::canonicalize_with_context(folder, label));
    const fs::path named = ZARN_TRY(uploader::canonicalize_with_context(fs::path(value->second), label));
    if (named != expected) {
        return fail(label + ": does not match the current Fast Relink project: expected " +
                    expected.string() + ", got " + named.string());
    }
    return {};
}

}  // namespace

Result<std::string> require_esp32_artifact_recipe(const platform_config::PlatformPropertyMap& properties,
                                                  std::string_view key) {
    // The host variant wins even when its value is unusable: if it still holds "{build.path}", the
    // recipe is refused without a second look at the plain key.
    auto value = properties.find(std::string(key) + std::string(platform_config::k_host_property_suffix));
    if (value == properties.end()) {
        value = properties.find(std::string(key));
    }
    if (value == properties.end()) {
        return fail("missing required ESP32 artifact recipe " + std::string(key));
    }
    // A single brace of either kind is enough to refuse, so a recipe with a literal brace of its
    // own is refused too.
    if (value->second.find_first_of("{}") != std::string::npos) {
        return fail("required ESP32 artifact recipe " + std::string(key) +
                    " contains unresolved properties: " + value->second);
    }
    return value->second;
}

Result<std::string> resolve_esp32_release_properties(const platform_config::PlatformPropertyMap& properties,
                                                     const fs::path& build_folder,
                                                     const fs::path& sketch_folder) {
    std::string expected = ZARN_TRY(root_sketch_file_name(sketch_folder));
    const auto project = properties.find("build.project_name");
    // Trimming only decides whether the name is blank. The comparison after it uses the untrimmed
    // value, so "Blink.ino " with a trailing space does not match "Blink.ino".
    if (project == properties.end() || text::trim_white_space(project->second).empty()) {
        return fail("ESP32 Release properties have no build.project_name");
    }
    if (project->second != expected) {
        return fail("ESP32 Release build.project_name does not match the current project: expected " +
                    expected + ", got " + project->second);
    }
    ZARN_TRY(require_same_folder(properties, "build.path", build_folder, "ESP32 Release build.path"));
    ZARN_TRY(require_same_folder(properties, "build.source.path", sketch_folder,
                                 "ESP32 Release build.source.path"));
    const auto tool = properties.find("upload.tool");
    if (tool == properties.end() || text::trim_white_space(tool->second) != "esptool_py") {
        return fail("ESP32 Fast Relink only supports the standard esptool_py upload tool");
    }
    // A value that is just a pair of quotes counts as no value, so flags set to "" pass while
    // "--no-stub" is refused.
    if (property_value_unquoted(properties, "upload.extra_flags")) {
        return fail("ESP32 Fast Relink cannot safely reproduce upload.extra_flags");
    }
    // An absent property has no value to equal the word, so it is refused like a different one;
    // quotes around the word make no difference.
    if (property_value_unquoted(properties, "build.custom_bootloader") != "bootloader") {
        return fail("ESP32 Fast Relink cannot safely reproduce a custom bootloader");
    }
    if (property_value_unquoted(properties, "build.custom_partitions") != "partitions") {
        return fail("ESP32 Fast Relink cannot safely reproduce custom partition artifacts");
    }
    if (!property_value_unquoted(properties, "build.partitions")) {
        return fail("ESP32 Fast Relink requires a resolved standard partition scheme");
    }
    for (const std::string_view name : {"bootloader.bin", "partitions.csv"}) {
        // Only a file counts here: a folder called partitions.csv does not stop the relink.
        if (platform::fs::disk::is_file(sketch_folder / name)) {
            return fail("ESP32 Fast Relink does not use project-local " + std::string(name) +
                        "; using Arduino CLI fallback");
        }
    }
    // The recipe texts are dropped, as only their presence and resolution matter. When several are
    // bad, the array's order decides which one the error names.
    for (const std::string_view recipe : k_artifact_recipes) {
        ZARN_TRY(require_esp32_artifact_recipe(properties, recipe));
    }
    return expected;
}

Result<void> verify_esp32_upload_artifact_set(const native_relink::esp32::Esp32NativeArtifactSet& set) {
    return native_relink::esp32::esp32_flash_args_artifacts(
        set, native_relink::esp32::PartitionImages::regenerate);
}

}  // namespace zarn::engine::fast_relink
