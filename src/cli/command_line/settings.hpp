#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "base/error/error.hpp"
#include "cli/command_line/invocation.hpp"

namespace zarn::cli {

// The configuration the CLI runs with: the "--config-file" document, overridden per key by
// environment variables named as the real CLI names them ("library.enable_unsafe_install" ->
// ARDUINO_LIBRARY_ENABLE_UNSAFE_INSTALL).
class CliSettings {
public:
    CliSettings(YAML::Node document, std::optional<std::filesystem::path> file);

    // The value of a dotted key ("directories.data"); none when neither the environment nor the
    // document sets it, or when it is not a scalar.
    std::optional<std::string> text(std::string_view key) const;
    // A list setting; the environment form separates items with spaces.
    std::vector<std::string> list(std::string_view key) const;
    // A boolean setting ("true"/"false", also "1"/"0" from the environment).
    bool flag(std::string_view key) const;

    // directories.data, else ~/.arduino15: where platforms, tools and indexes are installed.
    std::filesystem::path data_folder() const;
    // directories.downloads, else <data>/staging: downloaded archives.
    std::filesystem::path downloads_folder() const;
    // directories.user, else ~/Arduino: the sketchbook, whose "libraries" holds user libraries.
    std::filesystem::path user_folder() const;
    // build_cache.path, else <data>/build_cache: compiled cores and the default build folders. Never a
    // folder every user shares, such as one in /tmp, where another user could plant a core.
    std::filesystem::path build_cache_folder() const;
    // board_manager.additional_urls followed by the "--additional-urls" of this run.
    std::vector<std::string> additional_urls(const GlobalOptions& globals) const;

    const std::optional<std::filesystem::path>& file() const { return m_file; }

private:
    YAML::Node m_document;
    std::optional<std::filesystem::path> m_file;
};

// Reads the configuration file of the run (none given, or a file that does not exist: defaults).
Result<CliSettings> load_cli_settings(const GlobalOptions& globals);

// The environment variable that overrides a dotted key.
std::string environment_name(std::string_view key);

}  // namespace zarn::cli
