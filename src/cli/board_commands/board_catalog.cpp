/*
 * Turns the dotted key/value lines of a platform's boards files into board records, and finds the
 * platform folders those files sit in. Parsing first groups lines by the text before the first
 * dot, then reads the name, menus and port identification from a group's remaining keys. Order
 * carries meaning: the first value of a menu is its default, and a repeated key keeps its place
 * but takes the later value, which is how boards.local.txt overrides boards.txt. The parsed
 * records are then used to match a port's properties or to complete a set of menu choices.
 */
#include "cli/board_commands/board_catalog.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "base/text/utf8.hpp"
#include "engine/platform_config/properties_file.hpp"
#include "engine/sysroot/version_folders.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::cli {

namespace fs = std::filesystem;
namespace platform_config = engine::platform_config;

namespace {

// Keeps the vector in order of first appearance: setting a=1, b=2, a=3 leaves a=3, b=2. The
// parsers below rely on keys being unique afterwards.
void set_ordered(OrderedProperties& properties, std::string_view key, std::string value) {
    const auto found = std::ranges::find(properties, key, &OrderedProperties::value_type::first);
    if (found != properties.end()) {
        found->second = std::move(value);
    } else {
        properties.emplace_back(std::string(key), std::move(value));
    }
}

// The pointer refers into the vector, so it holds only until properties is changed or destroyed.
// Null means the key is absent; a key with an empty value still gives a non-null pointer.
const std::string* find_ordered(const OrderedProperties& properties, std::string_view key) {
    const auto found = std::ranges::find(properties, key, &OrderedProperties::value_type::first);
    return found == properties.end() ? nullptr : &found->second;
}

// Lines of the file grouped by their first key segment, both in order of first appearance.
std::vector<std::pair<std::string, OrderedProperties>> group_by_first_segment(std::string_view text) {
    std::vector<std::pair<std::string, OrderedProperties>> groups;
    for (auto& [key, value] : platform_config::parse_properties_lines(text)) {
        const std::size_t dot = key.find('.');
        // A key with no dot, or with nothing before it, belongs to no group. For uno.build.mcu the
        // dot is at 3, giving group uno and inner key build.mcu.
        if (dot == std::string::npos || dot == 0) {
            continue;
        }
        const std::string_view first(key.data(), dot);
        auto group = std::ranges::find(groups, first, &std::pair<std::string, OrderedProperties>::first);
        if (group == groups.end()) {
            groups.emplace_back(std::string(first), OrderedProperties{});
            // emplace_back invalidates the end iterator held in group, so it is taken again.
            group = std::prev(groups.end());
        }
        set_ordered(group->second, std::string_view(key).substr(dot + 1), std::move(value));
    }
    return groups;
}

// Accepts only a complete decimal number: 12 passes, while an empty text, 1x, -1 and a number too
// large for unsigned give nullopt. The end check is what rejects 1x, since from_chars stops after
// the 1 without an error.
std::optional<unsigned> index_number(std::string_view text) {
    unsigned number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

// "upload_port.0.vid" style keys; "upload_port.vid" is a set of its own, before the numbered ones.
std::vector<OrderedProperties> indexed_sets(const OrderedProperties& board, std::string_view prefix) {
    // An empty optional sorts before any number and numbers sort by value, so the sets come out as
    // unnumbered, 0, 2, 10 whatever the order of the lines. Indices 0 and 00 fill the same set.
    std::map<std::optional<unsigned>, OrderedProperties> sets;
    for (const auto& [key, value] : board) {
        if (!key.starts_with(prefix)) {
            continue;
        }
        // With prefix upload_port. the key upload_port.1.vid leaves 1.vid, so vid goes into set 1.
        // A dotted rest whose first part is not a number is skipped.
        const std::string_view rest = std::string_view(key).substr(prefix.size());
        const std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos) {
            set_ordered(sets[std::nullopt], rest, value);
        } else if (const auto index = index_number(rest.substr(0, dot))) {
            set_ordered(sets[index], rest.substr(dot + 1), value);
        }
    }
    std::vector<OrderedProperties> result;
    for (auto& [index, set] : sets) {
        result.push_back(std::move(set));
    }
    return result;
}

// The old "vid.N"/"pid.N" declarations, as sets of the port properties they stand for.
std::vector<OrderedProperties> legacy_usb_sets(const OrderedProperties& board) {
    std::vector<OrderedProperties> result;
    for (const auto& [key, vid] : board) {
        if (!key.starts_with("vid.")) {
            continue;
        }
        // The suffix is matched as text, so vid.0 pairs with pid.0 wherever that line stands. A
        // vid without its pid yields no set.
        const std::string pid_key = "pid." + key.substr(4);
        if (const std::string* pid = find_ordered(board, pid_key)) {
            result.push_back({{"vid", vid}, {"pid", *pid}});
        }
    }
    return result;
}

std::vector<BoardOption> board_options(const OrderedProperties& board, const OrderedProperties& menu_labels) {
    std::vector<BoardOption> options;
    for (const auto& [key, label] : board) {
        if (!key.starts_with("menu.")) {
            continue;
        }
        // menu.cpu.atmega328 leaves cpu.atmega328, whose single dot marks a value;
        // menu.cpu.atmega328.upload.speed leaves further dots and is passed over.
        const std::string_view rest = std::string_view(key).substr(5);
        const std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos || rest.find('.', dot + 1) != std::string_view::npos) {
            continue;  // a menu value's property, not the value itself
        }
        const std::string_view menu = rest.substr(0, dot);
        auto option = std::ranges::find(options, menu, &BoardOption::option);
        if (option == options.end()) {
            const std::string* menu_label = find_ordered(menu_labels, menu);
            options.push_back(
                BoardOption{std::string(menu), menu_label ? *menu_label : std::string(menu), {}});
            option = std::prev(options.end());
        }
        // Keys in board are unique, so a value can be appended without looking for a duplicate.
        option->values.push_back(BoardOptionValue{std::string(rest.substr(dot + 1)), label});
    }
    return options;
}

}  // namespace

std::vector<BoardDefinition> parse_board_definitions(std::string_view boards_text) {
    auto groups = group_by_first_segment(boards_text);
    OrderedProperties menu_labels;
    // Labels are collected before any board is built, so the menu lines may stand anywhere in the
    // text, even after the boards that use them.
    for (const auto& [first, properties] : groups) {
        if (first == "menu") {
            menu_labels = properties;
        }
    }
    std::vector<BoardDefinition> boards;
    for (const auto& [id, properties] : groups) {
        const std::string* name = find_ordered(properties, "name");
        // The id test is needed besides the name test: a menu called name, declared as menu.name,
        // would otherwise make the menu group look like a board.
        if (id == "menu" || name == nullptr) {
            continue;
        }
        // Hiding depends on the presence of the hide key, not on its value, so an empty one hides
        // the board too.
        BoardDefinition board{id, *name, find_ordered(properties, "hide") != nullptr, "", {}, {}};
        if (const std::string* programmer = find_ordered(properties, "programmer.default")) {
            board.default_programmer = *programmer;
        }
        board.options = board_options(properties, menu_labels);
        board.identification = indexed_sets(properties, "upload_port.");
        // The old pairs count only when no upload_port set was found; the two forms are not
        // merged.
        if (board.identification.empty()) {
            board.identification = legacy_usb_sets(properties);
        }
        boards.push_back(std::move(board));
    }
    return boards;
}

OrderedProperties parse_named_entries(std::string_view text) {
    OrderedProperties entries;
    for (const auto& [id, properties] : group_by_first_segment(text)) {
        if (const std::string* name = find_ordered(properties, "name")) {
            entries.emplace_back(id, *name);
        }
    }
    return entries;
}

bool board_identifies_port(const BoardDefinition& board,
                           const std::map<std::string, std::string>& port_properties) {
    return std::ranges::any_of(board.identification, [&port_properties](const OrderedProperties& set) {
        // all_of is true for an empty set, which would then match any port, hence the empty test.
        // A property the port lacks fails the set, while extra port properties are ignored.
        return !set.empty() && std::ranges::all_of(set, [&port_properties](const auto& property) {
            const auto found = port_properties.find(property.first);
            return found != port_properties.end() &&
                   text::to_ascii_lowercase(found->second) == text::to_ascii_lowercase(property.second);
        });
    });
}

Result<std::map<std::string, std::string>> select_board_options(
    const BoardDefinition& board, const std::map<std::string, std::string>& fqbn_options) {
    std::map<std::string, std::string> selected;
    // The map is walked in key order, so with several bad options the error names the one that
    // sorts first.
    for (const auto& [option, value] : fqbn_options) {
        const auto menu = std::ranges::find(board.options, option, &BoardOption::option);
        if (menu == board.options.end()) {
            return fail("invalid option '{}'", option);
        }
        if (std::ranges::find(menu->values, value, &BoardOptionValue::value) == menu->values.end()) {
            return fail("invalid value '{}' for option '{}'", value, option);
        }
        selected.emplace(option, value);
    }
    for (const BoardOption& option : board.options) {
        if (!option.values.empty()) {
            // try_emplace leaves a choice made above untouched. With no cpu chosen and the values
            // atmega328, atmega168 in that order, cpu becomes atmega328.
            selected.try_emplace(option.option, option.values.front().value);
        }
    }
    return selected;
}

std::vector<PlatformFolder> find_installed_platforms(const fs::path& data_folder) {
    std::vector<PlatformFolder> platforms;
    // A folder that cannot be listed counts as empty, so a missing packages or hardware folder
    // gives fewer platforms and not an error.
    for (const platform::fs::FolderEntry& vendor : platform::fs::folder_entries(data_folder / "packages")
                                                       .value_or(std::vector<platform::fs::FolderEntry>{})) {
        for (const platform::fs::FolderEntry& arch :
             platform::fs::folder_entries(vendor.path / "hardware")
                 .value_or(std::vector<platform::fs::FolderEntry>{})) {
            if (auto platform = find_installed_platform(data_folder, vendor.path.filename().string(),
                                                        arch.path.filename().string())) {
                platforms.push_back(std::move(*platform));
            }
        }
    }
    std::ranges::sort(platforms, {}, &PlatformFolder::id);
    return platforms;
}

std::optional<PlatformFolder> find_installed_platform(const fs::path& data_folder, std::string_view package,
                                                      std::string_view architecture) {
    auto folder = engine::sysroot::newest_version_folder(data_folder / "packages" / package / "hardware" /
                                                         architecture);
    // This looks at the newest version alone: if it has no boards.txt the platform counts as not
    // installed, with no fallback to an older version.
    if (!folder || !platform::fs::disk::is_file(*folder / "boards.txt")) {
        return std::nullopt;
    }
    // Braced initialisers run left to right, so filename() is read before folder is moved from.
    return PlatformFolder{std::string(package), std::string(architecture), folder->filename().string(),
                          std::move(*folder)};
}

Result<std::vector<BoardDefinition>> read_platform_boards(const PlatformFolder& platform) {
    std::string text = ZARN_TRY(platform_config::read_properties_text(platform.folder / "boards.txt"));
    if (platform::fs::disk::exists(platform.folder / "boards.local.txt")) {
        // The line break keeps the first local line from joining a last line of boards.txt that
        // has no ending of its own. Local lines must come second to win over earlier ones. A
        // missing local file is fine, but one that cannot be read fails the call.
        text += "\n" + ZARN_TRY(platform_config::read_properties_text(platform.folder / "boards.local.txt"));
    }
    return parse_board_definitions(text);
}

}  // namespace zarn::cli
