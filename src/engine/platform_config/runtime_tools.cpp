/*
 * Fills a property map with the folders of installed tools. Pinned versions are read from the
 * platform's installed.json, matched against the folders on disk and written as "runtime.tools."
 * keys. The ESP32 step then derives further keys from those entries, so it finds nothing unless
 * they are already in the map. No function here reports an error: absent or unreadable input means
 * fewer pins or fewer keys.
 */
#include "engine/platform_config/runtime_tools.hpp"

#include <span>
#include <system_error>

#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/sysroot/version_folders.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::platform_config {

namespace {

constexpr std::size_t k_max_installed_json_bytes = 16 * 1024 * 1024;

// Returns a pointer into the map's own entry, or null for an absent key; a later assignment to
// that key changes the text behind the pointer.
const std::string* find_text(const PlatformPropertyMap& properties, const std::string& key) {
    const auto found = properties.find(key);
    return found == properties.end() ? nullptr : &found->second;
}

// The elements of the array member `key` of an object value; none for anything else.
std::span<const json::Value> array_member(const json::Value& value, std::string_view key) {
    // The span borrows from the parsed document, which must outlive it.
    const json::Value* member = json::find_member(value, key, json::Kind::array);
    return member != nullptr ? std::span(member->as_array()) : std::span<const json::Value>();
}

}  // namespace

// Walks packages, platforms and toolsDependencies in document order. An entry lacking a non-empty
// name or version is skipped without spoiling the rest. If one tool is listed with 5.4.0 and
// further down with 7.3.0, the pin is 7.3.0.
std::map<std::string, std::string> tool_version_pins(std::string_view installed_json) {
    std::map<std::string, std::string> pins;
    if (!text::is_valid_utf8(installed_json)) {
        return pins;
    }
    const auto document = json::parse(installed_json);
    if (!document) {
        return pins;
    }
    for (const json::Value& package : array_member(*document, "packages")) {
        for (const json::Value& platform : array_member(package, "platforms")) {
            for (const json::Value& dependency : array_member(platform, "toolsDependencies")) {
                const std::string* name = json::find_string(dependency, "name");
                const std::string* version = json::find_string(dependency, "version");
                if (name != nullptr && version != nullptr && !name->empty() && !version->empty()) {
                    pins.insert_or_assign(*name, *version);
                }
            }
        }
    }
    return pins;
}

void add_runtime_tool_paths(PlatformPropertyMap& properties, const std::filesystem::path& platform_folder,
                            const std::filesystem::path& tools_folder) {
    std::map<std::string, std::string> pins;
    // Without a readable document the pins stay empty, and the tools fall back to their newest
    // version.
    if (auto document = platform::fs::read_regular_file_bounded(platform_folder / "installed.json",
                                                                k_max_installed_json_bytes)) {
        pins = tool_version_pins(*document);
    }

    const auto entries = platform::fs::folder_entries(tools_folder);
    if (!entries) {
        // An unlistable tools folder leaves the map as it was.
        return;
    }
    for (const platform::fs::FolderEntry& entry : *entries) {
        if (!platform::fs::disk::is_folder(entry.path)) {
            continue;
        }
        // Only the key and the pin lookup use the converted name; the disk is still asked with the
        // original path.
        const std::string tool = text::to_valid_utf8(entry.path.filename().string());
        const auto pin = pins.find(tool);
        // A pin counts only if its folder exists. For avr-gcc pinned to 7.3.0, both
        // runtime.tools.avr-gcc.path and runtime.tools.avr-gcc-7.3.0.path get the folder
        // avr-gcc/7.3.0. Otherwise the tool falls through to the newest version and gets no key
        // with a version.
        if (pin != pins.end() && platform::fs::disk::is_folder(entry.path / pin->second)) {
            const std::string chosen = path_text::to_forward_slash_path(entry.path / pin->second);
            properties.insert_or_assign("runtime.tools." + tool + ".path", chosen);
            properties.insert_or_assign("runtime.tools." + tool + "-" + pin->second + ".path", chosen);
            continue;
        }
        const auto newest = sysroot::newest_version_folder(entry.path);
        properties.insert_or_assign("runtime.tools." + tool + ".path",
                                    path_text::to_forward_slash_path(newest ? *newest : entry.path));
    }
}

void add_esp32_toolchain_paths(PlatformPropertyMap& properties) {
    std::optional<std::string> variant;
    if (const std::string* chip_variant = find_text(properties, "build.chip_variant")) {
        const std::string_view trimmed = text::trim_white_space(*chip_variant);
        // A brace means that the value still holds an unexpanded placeholder, so the MCU is used
        // instead, as it is for a blank value.
        if (!trimmed.empty() && trimmed.find('{') == std::string_view::npos) {
            variant = std::string(trimmed);
        }
    }
    if (!variant) {
        if (const std::string* mcu = find_text(properties, "build.mcu")) {
            variant = *mcu;
        }
    }
    if (variant) {
        if (const std::string* libs = find_text(properties, "runtime.tools." + *variant + "-libs.path")) {
            // Copied first, because the pointer leads into the map that the next lines change.
            const std::string path = *libs;
            properties.insert_or_assign("tools.esp32-arduino-libs.path", path);
            properties.insert_or_assign("compiler.sdk.path", path);
        }
    }
    if (const std::string* tarch = find_text(properties, "build.tarch")) {
        // Only the exact text "xtensa" selects esp-x32. With "riscv32" the path of esp-rv32 is
        // stored under tools.riscv32-esp-elf-gcc.path.
        const std::string compiler_tool = *tarch == "xtensa" ? "esp-x32" : "esp-rv32";
        if (const std::string* compiler = find_text(properties, "runtime.tools." + compiler_tool + ".path")) {
            const std::string key = "tools." + *tarch + "-esp-elf-gcc.path";
            properties.insert_or_assign(key, std::string(*compiler));
        }
    }
}

}  // namespace zarn::engine::platform_config
