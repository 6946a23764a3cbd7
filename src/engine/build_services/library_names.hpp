#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The loose names under which a library folder answers a declared dependency: "Adafruit BusIO" and
// "Adafruit_BusIO" are one library.
namespace zarn::engine::build_services {

// The normalised name of the folder's last component (when it is UTF-8) and of the "name" line of the
// given library.properties text (when there is one). An empty normalised name is still a key.
std::set<std::string> library_name_keys(const std::filesystem::path& root,
                                        const std::optional<std::string_view>& properties_text);

// The folder's library.properties as UTF-8 text (bounded); none when it cannot be read as such.
std::optional<std::string> read_library_properties_text(const std::filesystem::path& folder);

// `library_name_keys` of the folder with its own library.properties.
std::set<std::string> library_identity_keys(const std::filesystem::path& folder);

// The union of the identity keys of every folder.
std::set<std::string> library_entry_files(const std::vector<std::filesystem::path>& folders);

}  // namespace zarn::engine::build_services
