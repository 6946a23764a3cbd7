/*
 * Works out which build an upload is for and produces the tool's command line from the platform's
 * properties. The recipe is made in layers on one map: the chosen tool's properties are lifted to
 * the top level, the verbose and verify texts are picked, and only then are the placeholders
 * expanded. Each layer builds on the one before, so their order matters.
 */
#include "cli/upload/upload_recipe.hpp"

#include <algorithm>
#include <optional>

#include "engine/platform_config/placeholders.hpp"

namespace zarn::cli {

namespace platform_config = engine::platform_config;

namespace {

// Gives a pointer into the map rather than a copy, so it is only good while that entry exists.
// Null means the key is missing; an empty value is still found.
const std::string* find_property(const platform_config::PlatformPropertyMap& properties,
                                 const std::string& key) {
    const auto found = properties.find(key);
    return found == properties.end() ? nullptr : &found->second;
}

// The tool for serial ports: "upload.tool.serial", else "upload.tool.default", else "upload.tool".
std::optional<std::string> upload_tool(const platform_config::PlatformPropertyMap& properties) {
    for (const char* key : {"upload.tool.serial", "upload.tool.default", "upload.tool"}) {
        // An empty value is passed over like a missing one, and the next key is tried.
        if (const std::string* tool = find_property(properties, key); tool != nullptr && !tool->empty()) {
            // "vendor:tool" names a tool of another package; its properties live under the bare name.
            const std::size_t colon = tool->find(':');
            return colon == std::string::npos ? *tool : tool->substr(colon + 1);
        }
    }
    return std::nullopt;
}

void copy_parameter(platform_config::PlatformPropertyMap& properties, const std::string& from,
                    const char* to) {
    // Without a `from` property nothing is written, and `to` keeps the value it had, if any.
    if (const std::string* value = find_property(properties, from)) {
        properties.insert_or_assign(to, *value);
    }
}

}  // namespace

Result<std::string> detect_project_name(std::string_view folder_name,
                                        std::span<const std::string> file_names) {
    // A file that matches the folder name settles it, even if artifacts of other projects lie
    // beside it. For the folder "Blink" the file "Blink.ino.hex" matches; the added dot keeps
    // "Blink.inox" from doing so.
    for (const char* extension : {".ino", ".pde"}) {
        const std::string candidate = std::string(folder_name) + extension;
        if (std::ranges::any_of(file_names, [&candidate](const std::string& name) {
                return name.starts_with(candidate + ".");
            })) {
            return candidate;
        }
    }
    std::optional<std::string> found;
    for (const std::string& name : file_names) {
        // "Blink.ino.hex" names the project "Blink.ino"; "Blink.ino.with_bootloader.hex" names nothing.
        const std::size_t last_dot = name.rfind('.');
        // A name without a dot, or with its only dot in front, such as ".hex", has no stem to
        // judge.
        if (last_dot == std::string::npos || last_dot == 0) {
            continue;
        }
        const std::string stem = name.substr(0, last_dot);
        if (!stem.ends_with(".ino") && !stem.ends_with(".pde")) {
            continue;
        }
        // Several files of one project are fine: "Blink.ino.hex" and "Blink.ino.elf" share the
        // stem "Blink.ino". Two different stems leave no way to choose, so this fails.
        if (found && *found != stem) {
            return fail("multiple build artifacts found: '{}' and '{}'", *found, stem);
        }
        found = stem;
    }
    if (!found) {
        return fail("could not find a valid build artifact");
    }
    return *found;
}

Result<std::string> upload_recipe(platform_config::PlatformPropertyMap properties, UploadVerbosity verbosity,
                                  UploadVerification verification) {
    const std::optional<std::string> tool = upload_tool(properties);
    if (!tool) {
        return fail("'upload.tool' property not defined");
    }
    const std::string prefix = "tools." + *tool + ".";
    // Collected in a list first, because adding to the map while walking through it would disturb
    // the walk. For a tool "x" the key "tools.x.upload.pattern" becomes "upload.pattern".
    std::vector<std::pair<std::string, std::string>> tool_properties;
    for (const auto& [key, value] : properties) {
        if (key.starts_with(prefix)) {
            tool_properties.emplace_back(key.substr(prefix.size()), value);
        }
    }
    for (auto& [key, value] : tool_properties) {
        // The tool's value replaces one of the same name that is already at the top level.
        properties.insert_or_assign(std::move(key), std::move(value));
    }
    // Has to follow the lifting above, since "upload.params.verbose" and its siblings may come
    // from the tool's own properties.
    copy_parameter(properties,
                   verbosity == UploadVerbosity::verbose ? "upload.params.verbose" : "upload.params.quiet",
                   "upload.verbose");
    copy_parameter(
        properties,
        verification == UploadVerification::verify ? "upload.params.verify" : "upload.params.noverify",
        "upload.verify");
    // Checked up front for a clear message, as `at` would throw on a missing key.
    if (find_property(properties, "upload.pattern") == nullptr) {
        return fail("the tool {} has no upload pattern", *tool);
    }
    // Expanded last, so that a pattern naming "upload.verbose" or "upload.verify" gets the texts
    // chosen above.
    platform_config::expand_property_placeholders(properties);
    return properties.at("upload.pattern");
}

}  // namespace zarn::cli
