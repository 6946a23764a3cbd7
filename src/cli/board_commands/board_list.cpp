/*
 * Matches serial ports against the board definitions of installed platforms and renders the
 * results as JSON documents or text tables. The platform data is read once from the data folder,
 * and both paths work on that list: one pairs it with the ports, the other filters it by board
 * name. The list has to outlive the rows of the second path, because they point back into it for
 * the platform's metadata.
 */
#include "cli/board_commands/board_list.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/json/members.hpp"
#include "base/text/table.hpp"
#include "base/text/utf8.hpp"
#include "cli/board_commands/board_details.hpp"

namespace zarn::cli {

namespace {

// The platform's name from its installed.json entry, else the platform id.
std::string platform_release_name(const PlatformBoards& platform) {
    // Without a release entry, or when the entry has no "name", the platform id stands in, so the
    // result for "arduino:avr" is then "arduino:avr".
    const json::Object* release = installed_release_entry(platform.package_entry, platform.platform);
    return release != nullptr ? json::string_or(*release, "name", platform.platform.id())
                              : platform.platform.id();
}

// Builds the "platform" member of a listed board. Metadata members that are missing or empty are
// left out, so a platform without a package entry still yields its id, version and a release name.
json::Object platform_summary(const PlatformBoards& platform) {
    json::Object metadata;
    metadata.set("id", platform.platform.id());
    // The first of each pair is the member written, the second the one looked up in the package
    // entry; they differ for "website", which is read from "websiteURL".
    for (const auto& [key, source] : {std::pair{"maintainer", "maintainer"},
                                      std::pair{"website", "websiteURL"}, std::pair{"email", "email"}}) {
        const std::string* value =
            platform.package_entry ? json::find_string(*platform.package_entry, source) : nullptr;
        if (value != nullptr && !value->empty()) {
            metadata.set(key, *value);
        }
    }
    json::Object release;
    release.set("name", platform_release_name(platform));
    release.set("version", platform.platform.version);
    release.set("installed", true);
    json::Object summary;
    summary.set("metadata", std::move(metadata));
    summary.set("release", std::move(release));
    return summary;
}

}  // namespace

std::vector<PlatformBoards> read_installed_boards(const std::filesystem::path& data_folder) {
    std::vector<PlatformBoards> installed;
    for (PlatformFolder& platform : find_installed_platforms(data_folder)) {
        // Both reads need the platform intact, so they come before it is moved into the result.
        auto boards = read_platform_boards(platform);
        if (!boards) {
            continue;
        }
        auto package_entry = read_installed_package_entry(platform);
        installed.push_back(
            PlatformBoards{std::move(platform), std::move(package_entry), std::move(*boards)});
    }
    return installed;
}

// The map sorts its keys, so they are written as pid, serialNumber, vid. The serial number is
// included even when it is empty; a port without USB data gives an empty map.
std::map<std::string, std::string> serial_port_properties(const platform::serial::SerialPort& port) {
    if (!port.usb) {
        return {};
    }
    return {{"vid", "0x" + port.usb->vid},
            {"pid", "0x" + port.usb->pid},
            {"serialNumber", port.usb->serial_number}};
}

std::vector<DetectedPort> detect_boards(std::span<const platform::serial::SerialPort> ports,
                                        std::span<const PlatformBoards> installed) {
    std::vector<DetectedPort> detected;
    for (const platform::serial::SerialPort& port : ports) {
        DetectedPort entry{port, {}};
        // Computed once per port, since the same properties are compared with every board.
        const auto properties = serial_port_properties(port);
        for (const PlatformBoards& platform : installed) {
            for (const BoardDefinition& board : platform.boards) {
                if (board_identifies_port(board, properties)) {
                    entry.boards.push_back(
                        MatchingBoard{board.name, platform.platform.id() + ":" + board.id});
                }
            }
        }
        // The sort is stable, so boards with equal names keep the order of the platforms and of
        // the definitions within them.
        std::ranges::stable_sort(entry.boards, {}, &MatchingBoard::name);
        detected.push_back(std::move(entry));
    }
    return detected;
}

json::Value board_list_document(std::span<const DetectedPort> detected) {
    json::Array ports;
    for (const DetectedPort& entry : detected) {
        json::Object item;
        // A port without a match has no "matching_boards" member at all, rather than an empty
        // array.
        if (!entry.boards.empty()) {
            json::Array boards;
            for (const MatchingBoard& board : entry.boards) {
                json::Object matching;
                matching.set("name", board.name);
                matching.set("fqbn", board.fqbn);
                boards.emplace_back(std::move(matching));
            }
            item.set("matching_boards", std::move(boards));
        }
        json::Object port;
        port.set("address", entry.port.address);
        port.set("label", entry.port.address);
        port.set("protocol", "serial");
        port.set("protocol_label", entry.port.usb ? "Serial Port (USB)" : "Serial Port");
        if (const auto properties = serial_port_properties(entry.port); !properties.empty()) {
            json::Object values;
            for (const auto& [key, value] : properties) {
                values.set(key, value);
            }
            port.set("properties", std::move(values));
        }
        // An empty serial number gives no "hardware_id", although "properties" still holds it as
        // an empty "serialNumber".
        if (entry.port.usb && !entry.port.usb->serial_number.empty()) {
            port.set("hardware_id", entry.port.usb->serial_number);
        }
        item.set("port", std::move(port));
        ports.emplace_back(std::move(item));
    }
    json::Object document;
    // With no ports the document is an empty object, written as "{}".
    if (!ports.empty()) {
        document.set("detected_ports", std::move(ports));
    }
    return document;
}

std::string board_list_text(std::span<const DetectedPort> detected) {
    if (detected.empty()) {
        return "No boards found.\n";
    }
    std::vector<std::vector<std::string>> rows{{"Port", "Protocol", "Type", "Board Name", "FQBN", "Core"}};
    for (const DetectedPort& entry : detected) {
        const std::string type = entry.port.usb ? "Serial Port (USB)" : "Serial Port";
        // A port without a match still gets one row, with "Unknown" as its board name and no FQBN
        // or core.
        if (entry.boards.empty()) {
            rows.push_back({entry.port.address, "serial", type, "Unknown", "", ""});
            continue;
        }
        bool first = true;
        for (const MatchingBoard& board : entry.boards) {
            // Cutting at the last colon drops the board id: "arduino:avr:uno" gives "arduino:avr".
            const std::string core = board.fqbn.substr(0, board.fqbn.rfind(':'));
            // The port is named on its first row only.
            rows.push_back(
                {first ? entry.port.address : "", first ? "serial" : "", type, board.name, board.fqbn, core});
            first = false;
        }
    }
    return text::render_table(rows);
}

// The returned rows hold pointers into the installed platforms, so the caller must keep those
// alive and unmoved while it uses the rows.
std::vector<ListedBoard> list_all_boards(std::span<const PlatformBoards> installed,
                                         std::span<const std::string> search_terms, HiddenBoards hidden) {
    std::vector<ListedBoard> boards;
    for (const PlatformBoards& platform : installed) {
        for (const BoardDefinition& board : platform.boards) {
            const std::string name = text::to_ascii_lowercase(board.name);
            // With no search terms this is true for every board. Both sides are lowercased, so
            // "uno" finds "Arduino UNO"; several terms may occur in any order within the name.
            const bool matches = std::ranges::all_of(search_terms, [&name](const std::string& term) {
                return name.find(text::to_ascii_lowercase(term)) != std::string::npos;
            });
            if (matches && (!board.hidden || hidden == HiddenBoards::show)) {
                // The loop variable is a reference, so this address is that of the caller's
                // element and stays valid after the loop.
                boards.push_back(ListedBoard{board.name, platform.platform.id() + ":" + board.id,
                                             board.hidden, &platform});
            }
        }
    }
    // Boards sharing a name are ordered by FQBN, which keeps the listing the same whatever order
    // the platforms come in.
    std::ranges::stable_sort(boards, [](const ListedBoard& a, const ListedBoard& b) {
        return std::tie(a.name, a.fqbn) < std::tie(b.name, b.fqbn);
    });
    return boards;
}

json::Value board_listall_document(std::span<const ListedBoard> boards) {
    json::Array entries;
    for (const ListedBoard& board : boards) {
        json::Object entry;
        entry.set("name", board.name);
        entry.set("fqbn", board.fqbn);
        // Written only for hidden boards; its absence means the board is visible.
        if (board.hidden) {
            entry.set("is_hidden", true);
        }
        entry.set("platform", platform_summary(*board.platform));
        entries.emplace_back(std::move(entry));
    }
    json::Object document;
    // Set even when the array is empty, unlike "detected_ports" in the other document.
    document.set("boards", std::move(entries));
    return document;
}

std::string board_listall_text(std::span<const ListedBoard> boards) {
    // The third column has no heading because it only carries the "(hidden)" mark.
    std::vector<std::vector<std::string>> rows{{"Board Name", "FQBN", ""}};
    for (const ListedBoard& board : boards) {
        rows.push_back({board.name, board.fqbn, board.hidden ? "(hidden)" : ""});
    }
    return text::render_table(rows);
}

}  // namespace zarn::cli
