#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "cli/board_commands/board_catalog.hpp"
#include "platform/serial/port_enumeration.hpp"

namespace zarn::cli {

struct PlatformBoards {
    PlatformFolder platform;
    std::optional<json::Object> package_entry;  // from installed.json, for the platform's metadata
    std::vector<BoardDefinition> boards;
};

// The boards of every installed platform; a platform whose boards file cannot be read is left out.
std::vector<PlatformBoards> read_installed_boards(const std::filesystem::path& data_folder);

struct MatchingBoard {
    std::string name;
    std::string fqbn;
};

struct DetectedPort {
    platform::serial::SerialPort port;
    std::vector<MatchingBoard> boards;  // by name
};

// The properties a serial port is identified by: "vid", "pid" ("0x" + hex) and "serialNumber" for USB.
std::map<std::string, std::string> serial_port_properties(const platform::serial::SerialPort& port);

// Every port with the installed boards whose identification matches it.
std::vector<DetectedPort> detect_boards(std::span<const platform::serial::SerialPort> ports,
                                        std::span<const PlatformBoards> installed);

// "board list --format json": {"detected_ports": [{"matching_boards": [...], "port": {...}}]}.
json::Value board_list_document(std::span<const DetectedPort> detected);
// The table of "board list", or "No boards found.".
std::string board_list_text(std::span<const DetectedPort> detected);

// One row of "board listall".
struct ListedBoard {
    std::string name;
    std::string fqbn;
    bool hidden = false;
    const PlatformBoards* platform = nullptr;
};

// The boards whose names contain every search term (any case), hidden ones only when asked, by name.
enum class HiddenBoards { skip, show };
std::vector<ListedBoard> list_all_boards(std::span<const PlatformBoards> installed,
                                         std::span<const std::string> search_terms, HiddenBoards hidden);

json::Value board_listall_document(std::span<const ListedBoard> boards);
std::string board_listall_text(std::span<const ListedBoard> boards);

}  // namespace zarn::cli
