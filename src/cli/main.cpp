// Our Arduino CLI: the command lines the application runs, with the output the real CLI prints.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "base/error/error.hpp"
#include "platform/fs/atomic_file.hpp"

namespace {
namespace fs = std::filesystem;

constexpr std::string_view k_version = "1.4.1";
constexpr std::string_view k_commit = "zarnlab0";
constexpr std::string_view k_date = "2026-01-01T00:00:00Z";

// The one list setting the application edits.
constexpr std::string_view k_additional_urls_key = "board_manager.additional_urls";

// The command line after the global flags are taken out.
struct CommandLine {
    std::optional<fs::path> config_file;
    std::vector<std::string> words;
};

zarn::Result<CommandLine> parse_command_line(std::span<const std::string> arguments) {
    CommandLine line;
    bool options_ended = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (options_ended || !argument.starts_with("-")) {
            line.words.push_back(argument);
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--config-file") {
            if (i + 1 == arguments.size()) {
                return zarn::fail("flag needs an argument: --config-file");
            }
            line.config_file = arguments[++i];
        } else if (argument.starts_with("--config-file=")) {
            line.config_file = argument.substr(std::string_view("--config-file=").size());
        } else if (argument != "--no-color") {
            return zarn::fail("unknown flag: {}", argument);
        }
    }
    return line;
}

int report(const zarn::Error& error) {
    fmt::print(stderr, "Error: {}\n", error.message);
    return 1;
}

int print_version() {
    fmt::print("arduino-cli  Version: {} Commit: {} Date: {}\n", k_version, k_commit, k_date);
    return 0;
}

zarn::Result<YAML::Node> load_settings(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) {
        return YAML::Node(YAML::NodeType::Map);
    }
    try {
        YAML::Node settings = YAML::LoadFile(file.string());
        return settings.IsNull() ? YAML::Node(YAML::NodeType::Map) : settings;
    } catch (const YAML::Exception& exception) {
        return zarn::fail("Error reading config file {}: {}", file.string(), exception.what());
    }
}

std::vector<std::string> url_list(const YAML::Node& settings) {
    std::vector<std::string> urls;
    const YAML::Node list = settings["board_manager"]["additional_urls"];
    if (list && list.IsSequence()) {
        for (const YAML::Node& item : list) {
            urls.push_back(item.as<std::string>());
        }
    }
    return urls;
}

// `config add` appends the values that are not listed yet; `config remove` drops every listed value.
enum class ListEdit { add, remove };

zarn::Result<void> edit_url_list(const CommandLine& line, ListEdit edit) {
    if (!line.config_file) {
        return zarn::fail("no configuration file: use --config-file");
    }
    if (line.words.size() < 4) {
        return zarn::fail("requires a key and at least one value");
    }
    if (line.words[2] != k_additional_urls_key) {
        return zarn::fail("settings key not supported: {}", line.words[2]);
    }
    YAML::Node settings = ZARN_TRY(load_settings(*line.config_file));
    if (!settings.IsMap()) {
        return zarn::fail("Error reading config file {}: not a settings map", line.config_file->string());
    }
    std::vector<std::string> urls = url_list(settings);
    const std::span<const std::string> values(line.words.begin() + 3, line.words.end());
    for (const std::string& value : values) {
        const bool listed = std::ranges::find(urls, value) != urls.end();
        if (edit == ListEdit::add && !listed) {
            urls.push_back(value);
        } else if (edit == ListEdit::remove) {
            std::erase(urls, value);
        }
    }
    YAML::Node list(YAML::NodeType::Sequence);
    for (const std::string& url : urls) {
        list.push_back(url);
    }
    settings["board_manager"]["additional_urls"] = list;
    YAML::Emitter out;
    out << settings;
    return zarn::platform::fs::write_file_atomically(*line.config_file, std::string(out.c_str()) + "\n");
}

int run_config(const CommandLine& line) {
    const std::string action = line.words.size() > 1 ? line.words[1] : "";
    if (action != "add" && action != "remove") {
        return report(zarn::Error{fmt::format("unknown config command \"{}\"", action)});
    }
    auto edited = edit_url_list(line, action == "add" ? ListEdit::add : ListEdit::remove);
    return edited ? 0 : report(edited.error());
}

int run(std::span<const std::string> arguments) {
    auto line = parse_command_line(arguments);
    if (!line) {
        return report(line.error());
    }
    if (line->words.empty()) {
        fmt::print(stderr, "Usage: arduino-cli [--config-file <file>] <command> [arguments...]\n");
        return 1;
    }
    const std::string& command = line->words.front();
    if (command == "version") {
        return print_version();
    }
    if (command == "config") {
        return run_config(*line);
    }
    return report(zarn::Error{fmt::format("unknown command \"{}\" for \"arduino-cli\"", command)});
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        return run(arguments);
    } catch (const std::exception& exception) {
        fmt::print(stderr, "Error: {}\n", exception.what());
        return 1;
    }
}
