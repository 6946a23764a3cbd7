#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/processes/install_state.hpp"

namespace zarn::arduino_client::core_install {

// The index key of a URL: its last "/" segment without the last extension; none for an empty segment.
std::optional<std::string> cli_url_file_name(std::string_view url);

// The list items of a CLI configuration text that name the same index as `url` under another text.
// Every "- item" line counts, unquoted.
std::vector<std::string> conflicting_board_manager_urls(std::string_view config_text, std::string_view url);

// A board-manager index URL the CLI may be given: http, https or file, never an option, and without
// user name, password, query or fragment (the URL is stored in the CLI configuration).
Result<void> check_index_url(std::string_view url);

// What the URL replacement tells the user or the log; both texts show the URL without credentials.
struct UrlReplacementNotices {
    std::function<void(std::string_view item)> removing;
    std::function<void(std::string_view url)> adding;
};

// Removes every other listed URL for the same index from the configuration, then adds `url`. Only a
// failure to run the add fails.
Result<void> replace_board_manager_url(const std::shared_ptr<engine::processes::InstallState>& state,
                                       const std::filesystem::path& cli, const std::filesystem::path& config,
                                       std::string_view url, engine::processes::InstallProcessKind kind,
                                       const UrlReplacementNotices& notices);

}  // namespace zarn::arduino_client::core_install
