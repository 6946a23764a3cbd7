#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::cli {

// Ordered key/value pairs; a later line for a key replaces the value in the key's first position.
using OrderedProperties = std::vector<std::pair<std::string, std::string>>;

struct BoardOptionValue {
    std::string value;
    std::string label;
};

// One menu of a board ("cpu", "Processor") with its values in the order of the boards file.
struct BoardOption {
    std::string option;
    std::string label;
    std::vector<BoardOptionValue> values;
};

// A board as its platform's boards files declare it.
struct BoardDefinition {
    std::string id;
    std::string name;
    bool hidden = false;
    std::string default_programmer;
    std::vector<BoardOption> options;
    // Port properties that identify the board ("vid" → "0x2341", "pid" → "0x0043"), one set per index.
    std::vector<OrderedProperties> identification;
};

// The boards of a boards file text (boards.txt, then boards.local.txt appended), in declaration order.
std::vector<BoardDefinition> parse_board_definitions(std::string_view boards_text);

// The first-level entries of a properties text that have a "name" ("avrisp" → "AVR ISP"), in order.
OrderedProperties parse_named_entries(std::string_view text);

// True when every property of one identification set of the board equals the port's property of that
// key; hexadecimal ids compare without regard to case.
bool board_identifies_port(const BoardDefinition& board,
                           const std::map<std::string, std::string>& port_properties);

// The menus chosen by an FQBN's options with every other menu at its first value. Unknown menus and
// values fail with the texts of the Arduino tools ("invalid option 'x'").
Result<std::map<std::string, std::string>> select_board_options(
    const BoardDefinition& board, const std::map<std::string, std::string>& fqbn_options);

// The newest installed version of one platform.
struct PlatformFolder {
    std::string package;
    std::string architecture;
    std::string version;
    std::filesystem::path folder;

    std::string id() const { return package + ":" + architecture; }
};

// Every platform installed below the data folder ("packages/<vendor>/hardware/<arch>/<version>"), sorted.
std::vector<PlatformFolder> find_installed_platforms(const std::filesystem::path& data_folder);

// The installed platform of a package and architecture; none when it is not installed.
std::optional<PlatformFolder> find_installed_platform(const std::filesystem::path& data_folder,
                                                      std::string_view package,
                                                      std::string_view architecture);

// The boards of an installed platform (boards.txt and boards.local.txt).
Result<std::vector<BoardDefinition>> read_platform_boards(const PlatformFolder& platform);

}  // namespace zarn::cli
