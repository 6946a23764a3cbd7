#include "engine/platform_config/resolve_properties.hpp"

#include <map>
#include <system_error>

#include "base/path_text/path_text.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/fqbn/target_forms.hpp"
#include "engine/platform_config/placeholders.hpp"
#include "engine/platform_config/runtime_tools.hpp"
#include "engine/sysroot/version_folders.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::platform_config {

namespace {

using OptionProperties = std::map<std::string, std::string>;

// The board's lines of the boards files, sorted into base properties and menu options.
struct BoardTables {
    std::map<std::string, std::string> base;
    std::map<std::string, std::map<std::string, OptionProperties>> menus;  // menu → option → key → value
    std::map<std::string, std::string> default_options;                    // menu → first option seen
};

void add_board_line(BoardTables& tables, std::string_view board_key, std::string value) {
    if (!board_key.starts_with("menu.")) {
        tables.base.insert_or_assign(std::string(board_key), std::move(value));
        return;
    }
    const std::string_view rest = board_key.substr(5);
    const std::size_t first_dot = rest.find('.');
    const std::size_t second_dot =
        first_dot == std::string_view::npos ? first_dot : rest.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) {
        return;  // an option's display name
    }
    const std::string menu(rest.substr(0, first_dot));
    const std::string option(rest.substr(first_dot + 1, second_dot - first_dot - 1));
    tables.default_options.try_emplace(menu, option);
    tables.menus[menu][option].insert_or_assign(std::string(rest.substr(second_dot + 1)), std::move(value));
}

Result<BoardTables> read_board_tables(const std::filesystem::path& platform_folder,
                                      const std::string& board_id) {
    std::vector<std::string> texts;
    texts.push_back(ZARN_TRY(read_properties_text(platform_folder / "boards.txt")));
    if (platform::fs::disk::exists(platform_folder / "boards.local.txt")) {
        texts.push_back(ZARN_TRY(read_properties_text(platform_folder / "boards.local.txt")));
    }
    BoardTables tables;
    const std::string prefix = board_id + ".";
    for (const std::string& text : texts) {
        for (auto& [key, value] : parse_properties_lines(text)) {
            if (key.starts_with(prefix)) {
                add_board_line(tables, std::string_view(key).substr(prefix.size()), std::move(value));
            }
        }
    }
    return tables;
}

void apply_board_options(BoardTables& tables, const std::map<std::string, std::string>& fqbn_options) {
    const auto apply = [&tables](const OptionProperties& properties) {
        for (const auto& [key, value] : properties) {
            tables.base.insert_or_assign(key, value);
        }
    };
    for (const auto& [menu, option] : fqbn_options) {
        const auto menu_entry = tables.menus.find(menu);
        if (menu_entry == tables.menus.end()) {
            continue;
        }
        if (const auto option_entry = menu_entry->second.find(option);
            option_entry != menu_entry->second.end()) {
            apply(option_entry->second);
        }
    }
    for (const auto& [menu, options] : tables.menus) {
        if (!fqbn_options.contains(menu)) {
            apply(options.at(tables.default_options.at(menu)));
        }
    }
}

std::string ascii_upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

void set_derived_keys(PlatformPropertyMap& properties, const PropertyResolutionRequest& request,
                      const std::filesystem::path& platform_folder, const std::string& architecture) {
    const std::string platform_path = path_text::to_forward_slash_path(platform_folder);
    const std::string build_path = path_text::to_forward_slash_path(request.build_path);
    properties.insert_or_assign("runtime.platform.path", platform_path);
    properties.insert_or_assign("runtime.ide.version", "10607");
    properties.insert_or_assign("runtime.os", std::string(k_host_runtime_os));
    properties.insert_or_assign("build.fqbn", request.fqbn);
    properties.insert_or_assign("build.arch", ascii_upper(architecture));
    properties.insert_or_assign("build.path", build_path);
    properties.insert_or_assign("build.source.path", path_text::to_forward_slash_path(request.source_path));
    properties.insert_or_assign("build.project_name", request.project_name);
    if (const auto core = properties.find("build.core"); core != properties.end()) {
        properties.insert_or_assign("build.core.path", platform_path + "/cores/" + core->second);
    }
    if (const auto variant = properties.find("build.variant"); variant != properties.end()) {
        properties.insert_or_assign("build.variant.path", platform_path + "/variants/" + variant->second);
    }
    properties.insert_or_assign("build.opt.path", build_path + "/build_opt.h");
}

}  // namespace

void apply_property_variant_overrides(PlatformPropertyMap& properties, std::string_view suffix) {
    std::vector<std::pair<std::string, std::string>> overrides;
    for (const auto& [key, value] : properties) {
        if (key.size() > suffix.size() && key.ends_with(suffix)) {
            overrides.emplace_back(key.substr(0, key.size() - suffix.size()), value);
        }
    }
    for (auto& [key, value] : overrides) {
        properties.insert_or_assign(std::move(key), std::move(value));
    }
}

Result<PlatformPropertyMap> resolve_platform_properties(const PropertyResolutionRequest& request,
                                                        const fqbn::BoardTarget& board) {
    return resolve_platform_properties(request, fqbn::platform_parts(board));
}

Result<PlatformPropertyMap> resolve_platform_properties(const PropertyResolutionRequest& request,
                                                        const fqbn::Fqbn& parts) {
    const std::filesystem::path package_folder = request.root / "packages" / parts.package;
    const std::filesystem::path hardware_folder = package_folder / "hardware" / parts.architecture;
    auto platform_folder = sysroot::newest_version_folder(hardware_folder);
    if (!platform_folder) {
        return fail_with_cause("No platform found at " + hardware_folder.string(),
                               std::move(platform_folder.error()));
    }
    const std::filesystem::path tools_folder = package_folder / "tools";

    PlatformPropertyMap properties = ZARN_TRY(read_properties_file(*platform_folder / "platform.txt"));
    if (platform::fs::disk::exists(*platform_folder / "platform.local.txt")) {
        for (auto& [key, value] : ZARN_TRY(read_properties_file(*platform_folder / "platform.local.txt"))) {
            properties.insert_or_assign(key, std::move(value));
        }
    }

    BoardTables tables = ZARN_TRY(read_board_tables(*platform_folder, parts.board_id));
    apply_board_options(tables, parts.options);
    for (auto& [key, value] : tables.base) {
        properties.insert_or_assign(key, std::move(value));
    }

    set_derived_keys(properties, request, *platform_folder, parts.architecture);
    if (platform::fs::disk::exists(tools_folder)) {
        add_runtime_tool_paths(properties, *platform_folder, tools_folder);
        add_esp32_toolchain_paths(properties);
    }
    apply_property_variant_overrides(properties, k_host_property_suffix);
    for (const auto& [key, value] : request.extra_properties) {
        properties.insert_or_assign(key, value);
    }
    expand_property_placeholders(properties);
    return properties;
}

}  // namespace zarn::engine::platform_config
