/*
 * Decides which installed tools a board's recipes run, and with that what an identity has to
 * cover. resolve_platform_tool_dependencies is the entry: it reads the dependency list from
 * installed.json, takes the needed names from a fixed list or, for ESP32, from the board's merged
 * and expanded properties, and maps each name to one tool folder. Boards it has no rule for stay
 * generic. For the others, a gap or an ambiguity on the way gives an unresolved outcome with a
 * verdict text, not a partial tool list.
 */
#include "engine/toolchain_identity/tool_dependencies.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "engine/platform_config/placeholders.hpp"
#include "engine/platform_config/resolve_properties.hpp"
#include "engine/platform_config/runtime_preflight.hpp"
#include "engine/toolchain_identity/paths.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::engine::toolchain_identity {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_max_installed_json_bytes = 16 * 1024 * 1024;
constexpr std::size_t k_max_flags_bytes = 1024 * 1024;

// Verdicts carried by an unresolved outcome; they tell which step gave up. For ESP32 boards an
// unreadable dependency list also gives the active-recipe verdict, since that list is needed
// before the recipes can be resolved.
constexpr std::string_view k_installed_missing = "installed-tools-dependencies-missing-or-ambiguous";
constexpr std::string_view k_active_recipe_unresolved = "active-recipe-tool-dependencies-unresolved";
constexpr std::string_view k_compiler_or_sdk_missing = "recipe-compiler-or-sdk-dependency-missing";
constexpr std::string_view k_multilib_unresolved = "recipe-compiler-multilib-unresolved";

// Only ASCII letters are folded; other bytes must be equal. Comparing sizes first avoids two
// lowercase copies for most unequal names.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && text::to_ascii_lowercase(a) == text::to_ascii_lowercase(b);
}

std::optional<InstalledToolDependency> tool_dependency_of(const json::Value& element) {
    InstalledToolDependency tool;
    // Two shapes are accepted: an array of exactly three strings in the order packager, name,
    // version, or an object with members of those names. The array ["p", "gcc", "1"] gives
    // packager "p", name "gcc" and version "1".
    if (element.kind() == json::Kind::array) {
        const json::Array& items = element.as_array();
        if (items.size() != 3 || std::any_of(items.begin(), items.end(), [](const json::Value& item) {
                return item.kind() != json::Kind::string;
            })) {
            return std::nullopt;
        }
        tool = {items[0].as_string(), items[1].as_string(), items[2].as_string()};
    } else {
        const std::string* packager = json::find_string(element, "packager");
        const std::string* name = json::find_string(element, "name");
        const std::string* version = json::find_string(element, "version");
        if (packager == nullptr || name == nullptr || version == nullptr) {
            return std::nullopt;
        }
        tool = {*packager, *name, *version};
    }
    // The three texts later become folder names in selected_tool_of, so a text that is not a
    // single path component is refused here, before it can take part in a path.
    if (!is_single_path_component(tool.packager) || !is_single_path_component(tool.name) ||
        !is_single_path_component(tool.version)) {
        return std::nullopt;
    }
    return tool;
}

SelectedTool selected_tool_of(const fs::path& root, const InstalledToolDependency& tool) {
    // Packager "p", name "gcc" and version "1" give the label "dependency:p/gcc/1" and the folder
    // "packages/p/tools/gcc/1" below the root. The compiler target stays empty until the resolver
    // finds one.
    return {"dependency:" + tool.packager + "/" + tool.name + "/" + tool.version,
            root / "packages" / tool.packager / "tools" / tool.name / tool.version, std::nullopt};
}

// The name segment of a "dependency:<packager>/<name>/<version>" label.
std::string_view label_tool_name(std::string_view label) {
    // In "dependency:p/gcc/1" the slashes are at 12 and 16, so the name starts at 13 and has 16 -
    // 12 - 1 = 3 characters, "gcc". A label without a slash, such as "platform:tools", gives an
    // empty name.
    const std::size_t first = label.find('/');
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t second = label.find('/', first + 1);
    return label.substr(first + 1,
                        second == std::string_view::npos ? std::string_view::npos : second - first - 1);
}

std::optional<std::string> read_text_file(const fs::path& path, std::size_t max_bytes) {
    auto text = platform::fs::read_regular_file_bounded(path, max_bytes);
    if (!text || !text::is_valid_utf8(*text)) {
        return std::nullopt;
    }
    return std::move(*text);
}

// The compiler's library folder for the board's chip, for an ESP32 toolchain.
std::optional<std::string> esp32_compiler_target(const ActiveRecipeTools& active,
                                                 const SelectedTool& compiler, const SelectedTool& sdk) {
    const auto tarch = active.properties.find("build.tarch");
    if (tarch == active.properties.end()) {
        return std::nullopt;
    }
    const std::string_view architecture = text::trim_white_space(tarch->second);
    std::string_view compiler_folder;
    // Both architectures end in a folder name below the compiler's "lib", but find it differently:
    // xtensa takes it from the board's build.target, riscv32 derives it from the SDK's compiler
    // flags. Another architecture has no rule and gives none.
    if (architecture == "xtensa") {
        compiler_folder = "xtensa-esp-elf";
    } else if (architecture == "riscv32") {
        compiler_folder = "riscv32-esp-elf";
    } else {
        return std::nullopt;
    }
    const fs::path library = compiler.tool_root / compiler_folder / "lib";
    if (architecture == "xtensa") {
        const auto target = active.properties.find("build.target");
        if (target == active.properties.end()) {
            return std::nullopt;
        }
        std::string candidate = text::to_ascii_lowercase(text::trim_white_space(target->second));
        // The name is only accepted when the folder exists. An empty one is refused first, because
        // joining it would lead to the library folder itself and pass the folder test.
        if (candidate.empty() || !platform::fs::disk::is_folder(library / candidate)) {
            return std::nullopt;
        }
        return candidate;
    }
    const auto flags = read_text_file(sdk.tool_root / "flags" / "c_flags", k_max_flags_bytes);
    if (!flags) {
        return std::nullopt;
    }
    std::optional<std::string> march;
    std::size_t position = 0;
    // Splits the flags at white space and stops at the first -march token. With "-Os
    // -march=rv32imc_zicsr -g" the second token starts at 4, and cutting the seven characters of
    // "-march=" leaves "rv32imc_zicsr".
    while (position < flags->size() && !march) {
        const std::size_t start = flags->find_first_not_of(" \t\r\n\f\v", position);
        if (start == std::string::npos) {
            break;
        }
        // The last token may run to the end of the text, where the search finds no white space;
        // taking the smaller value turns that into the text's size.
        const std::size_t end = std::min(flags->find_first_of(" \t\r\n\f\v", start), flags->size());
        const std::string_view token = std::string_view(*flags).substr(start, end - start);
        if (token.starts_with("-march=")) {
            march = std::string(token.substr(7));
        }
        position = end;
    }
    if (!march) {
        return std::nullopt;
    }
    // Links are followed so that a library folder reached through one is listed; a linked folder in it
    // is no variant. The names come sorted: the first that fits is the least.
    std::optional<std::string> variant;
    platform::fs::walk_tree(library, {.depth = 1, .links = platform::fs::WalkLinks::follow},
                            [&](const platform::fs::EntryIdentity& entry) {
                                const std::string name(entry.relative_to(library.native()));
                                // The folder must name the whole -march value or a part of it that
                                // ends before an underscore. For "rv32imc_zicsr" the folder
                                // "rv32imc" fits, while "rv32im" does not, because "rv32im_" is no
                                // prefix of the value.
                                if (!entry.link && entry.kind == platform::fs::WalkKind::folder &&
                                    text::is_valid_utf8(name) &&
                                    (name == *march || march->starts_with(name + "_"))) {
                                    variant = name;
                                    return platform::fs::WalkStep::stop;
                                }
                                return platform::fs::WalkStep::stay_out;
                            });
    return variant;
}

// Reads an optional properties file: absent when the path is no regular file; an unreadable one fails.
bool read_optional_properties_file(const fs::path& path,
                                   std::vector<std::pair<std::string, std::string>>& lines) {
    if (!platform::fs::disk::is_file(path)) {
        return true;
    }
    const auto text = platform_config::read_properties_text(path);
    if (!text) {
        return false;
    }
    auto parsed = platform_config::parse_properties_lines(*text);
    // Lines are appended in reading order and duplicates are kept, so a caller that applies them
    // in sequence lets a later file override an earlier one.
    lines.insert(lines.end(), std::make_move_iterator(parsed.begin()), std::make_move_iterator(parsed.end()));
    return true;
}

using MenuTable = std::map<std::string, std::map<std::string, std::map<std::string, std::string>>>;

std::optional<std::map<std::string, std::string>> option_map_of(const std::optional<std::string>& options) {
    std::map<std::string, std::string> result;
    // No options at all means that every menu keeps its default, which is an empty map; an options
    // text that is present but blank is an error.
    if (!options) {
        return result;
    }
    if (text::trim_white_space(*options).empty()) {
        return std::nullopt;
    }
    // Keys are compared in lowercase to find duplicates, so "Speed=80,speed=40" fails, while the
    // result keeps the key as it was written.
    std::set<std::string> seen;
    std::string_view rest = *options;
    while (true) {
        const std::size_t comma = rest.find(',');
        // Without a further comma the item is all that is left. A trailing comma, as in
        // "Speed=80,", therefore leaves an empty last item, which has no equals sign and fails the
        // parse.
        const std::string_view item = text::trim_white_space(rest.substr(0, comma));
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view key = text::trim_white_space(item.substr(0, equals));
        const std::string_view value = text::trim_white_space(item.substr(equals + 1));
        if (!is_single_path_component(key) || !is_single_path_component(value) ||
            !seen.insert(text::to_ascii_lowercase(key)).second) {
            return std::nullopt;
        }
        result.emplace(std::string(key), std::string(value));
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    return result;
}

}  // namespace

std::optional<std::vector<InstalledToolDependency>> read_installed_tool_dependencies(
    const fs::path& platform_folder, std::string_view architecture, std::string_view version) {
    // The document is searched package by package for the platform with this architecture,
    // ignoring case, and exactly this version. The first match decides the result, even when its
    // dependency list turns out to be unusable.
    const auto text = read_text_file(platform_folder / "installed.json", k_max_installed_json_bytes);
    if (!text) {
        return std::nullopt;
    }
    const auto document = json::parse(*text);
    if (!document) {
        return std::nullopt;
    }
    const json::Value* packages = json::find_member(*document, "packages");
    if (packages == nullptr || packages->kind() != json::Kind::array) {
        return std::nullopt;
    }
    for (const json::Value& package : packages->as_array()) {
        const json::Value* platforms = json::find_member(package, "platforms");
        if (platforms == nullptr || platforms->kind() != json::Kind::array) {
            // A package without a platforms array is passed over, since another one may still hold
            // the platform. A fault inside the matching platform ends the search instead.
            continue;
        }
        for (const json::Value& platform : platforms->as_array()) {
            const std::string* platform_architecture = json::find_string(platform, "architecture");
            const std::string* platform_version = json::find_string(platform, "version");
            if (platform_architecture == nullptr || platform_version == nullptr ||
                !equal_ignoring_case(*platform_architecture, architecture) || *platform_version != version) {
                continue;
            }
            const json::Value* dependencies = json::find_member(platform, "toolsDependencies");
            if (dependencies == nullptr || dependencies->kind() != json::Kind::array ||
                dependencies->as_array().empty()) {
                return std::nullopt;
            }
            std::vector<InstalledToolDependency> tools;
            for (const json::Value& element : dependencies->as_array()) {
                auto tool = tool_dependency_of(element);
                if (!tool) {
                    // One unusable element drops the whole list: a shortened list would make a
                    // needed tool look as if it were not installed.
                    return std::nullopt;
                }
                tools.push_back(std::move(*tool));
            }
            return tools;
        }
    }
    return std::nullopt;
}

const InstalledToolDependency* find_installed_tool(const std::vector<InstalledToolDependency>& installed,
                                                   std::string_view wanted) {
    // A wanted text may be the bare name or name and version joined by a dash. With "gcc"
    // installed as versions 1 and 2, "gcc-2" finds the second, while "gcc" fits both and gives
    // null. The result points into the caller's list and lives only as long as it.
    const InstalledToolDependency* found = nullptr;
    for (const InstalledToolDependency& tool : installed) {
        if (equal_ignoring_case(tool.name, wanted) ||
            equal_ignoring_case(tool.name + "-" + tool.version, wanted)) {
            if (found != nullptr) {
                return nullptr;
            }
            found = &tool;
        }
    }
    return found;
}

std::optional<ActiveRecipeTools> resolve_active_recipe_tools(
    const fs::path& platform_folder, std::string_view board, const std::optional<std::string>& options,
    const std::vector<InstalledToolDependency>& installed) {
    // Properties are layered from general to specific, each layer overwriting the one before:
    // platform.txt, platform.local.txt, the board's own lines and then the chosen menu options.
    // Variant overrides and placeholder expansion follow once all layers are in, so that a
    // placeholder sees the final values.
    std::vector<std::pair<std::string, std::string>> platform_lines;
    if (!read_optional_properties_file(platform_folder / "platform.txt", platform_lines) ||
        !read_optional_properties_file(platform_folder / "platform.local.txt", platform_lines)) {
        return std::nullopt;
    }
    platform_config::PlatformPropertyMap properties;
    for (auto& [key, value] : platform_lines) {
        properties[key] = std::move(value);
    }
    const auto option_map = option_map_of(options);
    if (!option_map) {
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> board_lines;
    if (!read_optional_properties_file(platform_folder / "boards.txt", board_lines) ||
        !read_optional_properties_file(platform_folder / "boards.local.txt", board_lines)) {
        return std::nullopt;
    }
    // The closing dot keeps boards with a common beginning apart: for board "dev" the prefix
    // "dev." takes "dev.name" and leaves "dev2.name" alone.
    const std::string prefix = std::string(board) + ".";
    // Nested by menu, option and property name. Menu lines are held back here because which of
    // them apply is known only after every board line has been read.
    MenuTable menus;
    std::map<std::string, std::string> default_options;
    bool board_defined = false;
    for (auto& [key, value] : board_lines) {
        if (!key.starts_with(prefix)) {
            continue;
        }
        board_defined = true;
        const std::string_view rest = std::string_view(key).substr(prefix.size());
        if (!rest.starts_with("menu.")) {
            properties[std::string(rest)] = std::move(value);
            continue;
        }
        const std::string_view menu_part = rest.substr(5);
        const std::size_t first = menu_part.find('.');
        // For "menu.Speed.80.build.f" the part after "menu." has dots at 5 and 8, which gives menu
        // "Speed", option "80" and property "build.f". Later dots belong to the property name.
        const std::size_t second = first == std::string_view::npos ? first : menu_part.find('.', first + 1);
        if (second == std::string_view::npos) {
            continue;  // a menu or option display name
        }
        const std::string menu(menu_part.substr(0, first));
        const std::string option(menu_part.substr(first + 1, second - first - 1));
        menus[menu][option][std::string(menu_part.substr(second + 1))] = std::move(value);
        // emplace does not replace an existing entry, so the first option with a property line
        // becomes the menu's default. File order has to be noted here, as the menu table itself is
        // sorted by name.
        default_options.emplace(menu, option);
    }
    if (!board_defined) {
        return std::nullopt;
    }
    // An option for a menu this board does not have is an error and is not ignored, since the
    // choice would otherwise have no effect on the resolved tools. Menu names are matched with
    // their case here.
    for (const auto& [key, value] : *option_map) {
        if (!menus.contains(key)) {
            return std::nullopt;
        }
    }
    // Every menu contributes one option, the requested one or its default, and an unknown option
    // fails the call. Menus are applied in name order, so if two set the same property, the later
    // name wins.
    for (const auto& [menu, choices] : menus) {
        const auto chosen = option_map->find(menu);
        const std::string& option = chosen != option_map->end() ? chosen->second : default_options.at(menu);
        const auto selected = choices.find(option);
        if (selected == choices.end()) {
            return std::nullopt;
        }
        for (const auto& [key, value] : selected->second) {
            properties[key] = value;
        }
    }
    // The chip variant falls back to build.mcu before expansion, so values that mention
    // build.chip_variant can still be filled in.
    if (properties.contains("build.mcu") && !properties.contains("build.chip_variant")) {
        properties["build.chip_variant"] = properties["build.mcu"];
    }
    platform_config::apply_property_variant_overrides(properties, platform_config::k_host_property_suffix);
    platform_config::expand_property_placeholders(properties);

    std::set<std::string> required_names;
    for (const auto& [key, value] : properties) {
        if (!platform_config::is_runtime_tool_key(key)) {
            continue;
        }
        // A tool name that still contains a placeholder after expansion cannot be looked up.
        // Failing here avoids a result that leaves out a tool the recipe refers to.
        if (value.find("{runtime.tools.{") != std::string::npos) {
            return std::nullopt;
        }
        required_names.merge(platform_config::collect_runtime_tool_names(value));
    }
    const auto compiler_path = properties.find("compiler.path");
    const auto sdk_path = properties.find("compiler.sdk.path");
    if (compiler_path == properties.end() || sdk_path == properties.end()) {
        return std::nullopt;
    }
    const auto compiler_names = platform_config::collect_runtime_tool_names(compiler_path->second);
    const auto sdk_names = platform_config::collect_runtime_tool_names(sdk_path->second);
    // The compiler path and the SDK path must each refer to exactly one tool; with two names in
    // one path there would be no telling which folder to inspect for the chip's libraries.
    if (compiler_names.size() != 1 || sdk_names.size() != 1 || required_names.empty()) {
        return std::nullopt;
    }
    const InstalledToolDependency* compiler = find_installed_tool(installed, *compiler_names.begin());
    const InstalledToolDependency* sdk = find_installed_tool(installed, *sdk_names.begin());
    if (compiler == nullptr || sdk == nullptr) {
        return std::nullopt;
    }
    // Recipes may refer to one tool both as "gcc" and as "gcc-1". Collecting the installed names
    // in a set merges such references, so the tool is required once.
    std::set<std::string> required_tools;
    for (const std::string& name : required_names) {
        const InstalledToolDependency* tool = find_installed_tool(installed, name);
        if (tool == nullptr) {
            return std::nullopt;
        }
        required_tools.insert(tool->name);
    }
    return ActiveRecipeTools{
        {required_tools.begin(), required_tools.end()}, compiler->name, sdk->name, std::move(properties)};
}

PlatformToolDependencies resolve_platform_tool_dependencies(const fs::path& root, std::string_view package,
                                                            std::string_view architecture,
                                                            std::string_view board,
                                                            const std::optional<std::string>& options,
                                                            std::string_view version) {
    const std::string lower_package = text::to_ascii_lowercase(package);
    const std::string lower_architecture = text::to_ascii_lowercase(architecture);
    const std::string lower_board = text::to_ascii_lowercase(board);
    // The scope is lowercase, so "Arduino", "avr" and "Uno" give "arduino:avr:uno", whatever case
    // the caller used. The folder below keeps the caller's spelling, as file names may differ by
    // case. The outcome starts as generic and is replaced only on the branches with a rule.
    PlatformToolDependencies result{lower_package + ":" + lower_architecture + ":" + lower_board,
                                    GenericTools{}};
    const fs::path platform_folder = root / "packages" / package / "hardware" / architecture / version;
    const auto unresolved = [&result](std::string verdict) {
        result.outcome = UnresolvedTools{std::move(verdict)};
        // This moves the result out, so a call to the lambda has to be the function's last use of
        // it; each use below returns at once.
        return std::move(result);
    };

    std::vector<std::string> required;
    std::optional<ActiveRecipeTools> active;
    const bool esp8266_board =
        lower_package == "esp8266" && lower_architecture == "esp8266" && lower_board == "nodemcuv2";
    // Read before the branches because the ESP32 branch needs the list to resolve its recipes. For
    // a generic board a missing list has no effect.
    const auto installed = [&] {
        return read_installed_tool_dependencies(platform_folder, architecture, version);
    }();
    if (lower_package == "arduino" && lower_architecture == "avr" &&
        (lower_board == "uno" || lower_board == "nano" || lower_board == "mega" ||
         lower_board == "diecimila")) {
        required = {"avr-gcc", "avrdude"};
    } else if (esp8266_board) {
        required = {"xtensa-lx106-elf-gcc", "python3"};
    } else if (lower_package == "esp32" && lower_architecture == "esp32") {
        if (!installed) {
            return unresolved(std::string(k_active_recipe_unresolved));
        }
        active = resolve_active_recipe_tools(platform_folder, board, options, *installed);
        if (!active) {
            return unresolved(std::string(k_active_recipe_unresolved));
        }
        required = active->required_tools;
    } else {
        // A board without a rule returns here with the generic outcome, before the missing
        // dependency list is treated as an error.
        return result;
    }
    if (!installed) {
        return unresolved(std::string(k_installed_missing));
    }

    std::vector<SelectedTool> tools;
    for (const std::string& name : required) {
        const InstalledToolDependency* match = nullptr;
        std::size_t count = 0;
        for (const InstalledToolDependency& tool : *installed) {
            if (equal_ignoring_case(tool.name, name)) {
                match = &tool;
                ++count;
            }
        }
        // Exactly one entry must carry the name. Two versions of one tool are refused with the
        // same verdict as none, because nothing here says which of them the recipe would run.
        if (count != 1) {
            return unresolved("required-tool-dependency-missing:" + name);
        }
        tools.push_back(selected_tool_of(root, *match));
    }

    if (active) {
        // The lookup returns a pointer into the tools vector, so it holds only while the vector is
        // neither grown nor reordered. The compiler target is therefore set through it before the
        // sort below.
        const auto find_tool = [&tools](std::string_view name) -> SelectedTool* {
            for (SelectedTool& tool : tools) {
                if (equal_ignoring_case(label_tool_name(tool.label), name)) {
                    return &tool;
                }
            }
            return nullptr;
        };
        SelectedTool* compiler = find_tool(active->compiler_tool);
        const SelectedTool* sdk = find_tool(active->sdk_tool);
        if (compiler == nullptr || sdk == nullptr) {
            return unresolved(std::string(k_compiler_or_sdk_missing));
        }
        auto target = esp32_compiler_target(*active, *compiler, *sdk);
        if (!target) {
            return unresolved(std::string(k_multilib_unresolved));
        }
        // The target becomes part of the tool's entry: process plans hash it, and the guard
        // capture searches the compiler's "libexec" folder because of it.
        compiler->compiler_target = std::move(target);
    }
    if (esp8266_board) {
        // These two folders belong to the platform itself and do not appear in the dependency
        // list, so they are added by hand under labels of their own.
        tools.push_back({"platform:tools", platform_folder / "tools", std::nullopt});
        tools.push_back({"platform:bootloaders", platform_folder / "bootloaders", std::nullopt});
    }
    // Sorting by label makes the result independent of the order in installed.json, which matters
    // because process plans hash the tools in list order. It also puts equal labels side by side,
    // as std::unique compares neighbours only.
    std::stable_sort(tools.begin(), tools.end(),
                     [](const SelectedTool& a, const SelectedTool& b) { return a.label < b.label; });
    tools.erase(std::unique(tools.begin(), tools.end(),
                            [](const SelectedTool& a, const SelectedTool& b) {
                                return a.label == b.label && a.tool_root == b.tool_root;
                            }),
                tools.end());
    result.outcome = ResolvedTools{std::move(tools)};
    return result;
}

}  // namespace zarn::engine::toolchain_identity
