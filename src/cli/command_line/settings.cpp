/*
 * Answers configuration lookups by dotted key, trying the environment first, then the YAML
 * document, then a built-in default for the folders. load_cli_settings builds the object from the
 * file named in the global options, or from an empty map. The folder getters and flag go through
 * text, and additional_urls goes through list, so the environment override applies to them too.
 * The environment is read at each lookup, while the document is read once at loading.
 */
#include "cli/command_line/settings.hpp"

#include <cctype>
#include <cstdlib>

#include "base/text/split.hpp"
#include "platform/dirs/user_dirs.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::cli {
namespace fs = std::filesystem;
namespace {

YAML::Node find_node(const YAML::Node& document, std::string_view key) {
    // Assigning to a YAML::Node changes the node it refers to, not just the variable, so walking
    // down on the document itself would rewrite the settings. The clone takes those changes
    // instead.
    YAML::Node node = YAML::Clone(document);
    for (const std::string_view part : text::split_all(key, '.')) {
        // A key that leads through a scalar or list, such as "a.b" when "a" is 5, counts as not
        // set.
        if (!node.IsMap()) {
            return YAML::Node();
        }
        node = node[std::string(part)];
        if (!node) {
            return YAML::Node();
        }
    }
    return node;
}

std::optional<std::string> environment_value(std::string_view key) {
    const char* value = std::getenv(environment_name(key).c_str());
    // A variable set to an empty string is still a value and overrides the document; only an unset
    // one gives nullopt.
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

fs::path home_or_current() {
    auto home = platform::dirs::home_dir();
    return home ? *home : fs::current_path();
}

}  // namespace

// "build_cache.path" becomes ARDUINO_BUILD_CACHE_PATH: dots turn into underscores, and existing
// underscores stay.
std::string environment_name(std::string_view key) {
    std::string name = "ARDUINO_";
    for (const char c : key) {
        // toupper is undefined for negative values other than EOF, hence the cast to unsigned
        // char.
        name.push_back(c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return name;
}

CliSettings::CliSettings(YAML::Node document, std::optional<fs::path> file)
    : m_document(std::move(document)), m_file(std::move(file)) {}

std::optional<std::string> CliSettings::text(std::string_view key) const {
    if (auto from_environment = environment_value(key)) {
        return from_environment;
    }
    const YAML::Node node = find_node(m_document, key);
    if (!node || !node.IsScalar()) {
        return std::nullopt;
    }
    return node.as<std::string>();
}

std::vector<std::string> CliSettings::list(std::string_view key) const {
    std::vector<std::string> items;
    // The environment replaces the document's list rather than adding to it. Runs of spaces yield
    // no empty items.
    if (auto from_environment = environment_value(key)) {
        for (const std::string_view item : text::split_all(*from_environment, ' ')) {
            if (!item.empty()) {
                items.emplace_back(item);
            }
        }
        return items;
    }
    const YAML::Node node = find_node(m_document, key);
    // A single scalar in place of a sequence gives an empty list, and nested items that are not
    // scalars are skipped.
    if (node && node.IsSequence()) {
        for (const YAML::Node& item : node) {
            if (item.IsScalar()) {
                items.push_back(item.as<std::string>());
            }
        }
    }
    return items;
}

bool CliSettings::flag(std::string_view key) const {
    const std::optional<std::string> value = text(key);
    // The comparison is exact: "True" or "yes" reads as false, just like a missing key.
    return value && (*value == "true" || *value == "1");
}

fs::path CliSettings::data_folder() const {
    const auto configured = text("directories.data");
    return configured ? fs::path(*configured) : home_or_current() / ".arduino15";
}

fs::path CliSettings::downloads_folder() const {
    const auto configured = text("directories.downloads");
    // Follows a configured data folder: with directories.data at /d, this is /d/staging.
    return configured ? fs::path(*configured) : data_folder() / "staging";
}

fs::path CliSettings::user_folder() const {
    const auto configured = text("directories.user");
    return configured ? fs::path(*configured) : home_or_current() / "Arduino";
}

fs::path CliSettings::build_cache_folder() const {
    const auto configured = text("build_cache.path");
    // An empty path counts as not configured here, so the cache falls back below the data folder.
    return configured && !configured->empty() ? fs::path(*configured) : data_folder() / "build_cache";
}

std::vector<std::string> CliSettings::additional_urls(const GlobalOptions& globals) const {
    std::vector<std::string> urls = list("board_manager.additional_urls");
    urls.insert(urls.end(), globals.additional_urls.begin(), globals.additional_urls.end());
    return urls;
}

Result<CliSettings> load_cli_settings(const GlobalOptions& globals) {
    if (!globals.config_file) {
        return CliSettings(YAML::Node(YAML::NodeType::Map), std::nullopt);
    }
    if (!platform::fs::disk::exists(*globals.config_file)) {
        // The path is kept although nothing was read, so file() still tells which file was asked
        // for.
        return CliSettings(YAML::Node(YAML::NodeType::Map), globals.config_file);
    }
    try {
        YAML::Node document = YAML::LoadFile(globals.config_file->string());
        // An empty file parses to a null node; it is treated as a map without keys, the same as no
        // file.
        if (document.IsNull()) {
            document = YAML::Node(YAML::NodeType::Map);
        }
        return CliSettings(std::move(document), globals.config_file);
    } catch (const YAML::Exception& exception) {
        return fail("Error reading config file {}: {}", globals.config_file->string(), exception.what());
    }
}

}  // namespace zarn::cli
