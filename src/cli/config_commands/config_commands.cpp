/*
 * Adds values to or removes them from one list setting of a YAML configuration file. The words of
 * the command are checked first; then the settings are loaded, the list is copied out as strings,
 * changed in memory and put back in the same settings, and the whole document is written out
 * again. The new text is complete before the target file is created, and it takes effect with the
 * final commit. The first failing step ends the command with its error as the exit code.
 */
#include "cli/config_commands/config_commands.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "cli/command_line/arguments.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::cli {
namespace {
namespace fs = std::filesystem;

// The one list setting the application edits.
constexpr std::string_view k_additional_urls_key = "board_manager.additional_urls";

// A missing file and an empty document, which YAML loads as null, both give an empty map, so
// callers handle one kind of "no settings".
Result<YAML::Node> load_document(const fs::path& file) {
    if (!platform::fs::disk::exists(file)) {
        return YAML::Node(YAML::NodeType::Map);
    }
    try {
        YAML::Node settings = YAML::LoadFile(file.string());
        return settings.IsNull() ? YAML::Node(YAML::NodeType::Map) : settings;
    } catch (const YAML::Exception& exception) {
        return fail("Error reading config file {}: {}", file.string(), exception.what());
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

// The first word is the key and the rest are values, so fewer than two words leave nothing to
// edit. With [a, b] in the file, adding b and c gives [a, b, c], and removing b gives [a].
Result<void> edit_url_list(const fs::path& file, std::span<const std::string> words, ListEdit edit) {
    if (words.size() < 2) {
        return fail("requires a key and at least one value");
    }
    if (words[0] != k_additional_urls_key) {
        return fail("settings key not supported: {}", words[0]);
    }
    YAML::Node settings = ZARN_TRY(load_document(file));
    if (!settings.IsMap()) {
        return fail("Error reading config file {}: not a settings map", file.string());
    }
    std::vector<std::string> urls = url_list(settings);
    for (const std::string& value : words.subspan(1)) {
        // Looked up again for each value, so a value given twice in one `add` is appended once.
        const bool listed = std::ranges::find(urls, value) != urls.end();
        if (edit == ListEdit::add && !listed) {
            urls.push_back(value);
        } else if (edit == ListEdit::remove) {
            // Drops all equal entries, including duplicates already in the file; a value that is
            // not listed changes nothing.
            std::erase(urls, value);
        }
    }
    YAML::Node list(YAML::NodeType::Sequence);
    for (const std::string& url : urls) {
        list.push_back(url);
    }
    // Only this node is replaced: the other settings stay in the map and are emitted with it.
    settings["board_manager"]["additional_urls"] = list;
    YAML::Emitter out;
    out << settings;
    // The list may name private index addresses: only the owner reads the file.
    auto written = ZARN_TRY(platform::fs::AtomicFile::create(file, 0600));
    ZARN_TRY(written.write(std::string(out.c_str()) + "\n"));
    return written.commit();
}

}  // namespace

int run_config_command(const Invocation& invocation) {
    auto parsed = parse_arguments(invocation.words, {});
    if (!parsed) {
        return report_error(parsed.error());
    }
    const std::vector<std::string>& words = parsed->positionals;
    const std::string action = words.empty() ? "" : words.front();
    if (action != "add" && action != "remove") {
        return report_error(Error{fmt::format("unknown config command \"{}\"", action)});
    }
    if (!invocation.globals.config_file) {
        return report_error(Error{"no configuration file: use --config-file"});
    }
    // The action word is cut off here, so the key becomes the first word of the edit.
    auto edited = edit_url_list(*invocation.globals.config_file, std::span(words).subspan(1),
                                action == "add" ? ListEdit::add : ListEdit::remove);
    return edited ? 0 : report_error(edited.error());
}

}  // namespace zarn::cli
