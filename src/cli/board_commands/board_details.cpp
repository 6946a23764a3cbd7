/*
 * Gathers what is known about one board and renders it as a JSON document or as aligned text.
 * read_board_details does the reading: it resolves the FQBN to an installed platform and a board,
 * settles the menu choices, then adds the package entry, programmers and build properties. Both
 * renderers work from the resulting sources and read no files. Package data is optional: the small
 * lookup helpers turn a missing entry into null, empty text or an empty array, and the setters
 * then leave the member out, so the builders need few checks of their own.
 */
#include "cli/board_commands/board_details.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/sysroot/archive_size.hpp"
#include "engine/platform_config/properties_file.hpp"
#include "engine/platform_config/resolve_properties.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::cli {

namespace fs = std::filesystem;
namespace platform_config = engine::platform_config;

namespace {

// Bound of 16,777,216 passed to the reader of installed.json. A read that fails leaves the package
// entry out and does not fail the command.
constexpr std::size_t k_installed_json_limit = 16 * 1024 * 1024;

// The entries read here may be missing themselves: a missing object has no members.
std::string text_member(const json::Object* object, std::string_view key) {
    // Giving empty text for a null object lets this be called on lookups that found nothing;
    // set_text then drops the member.
    return object != nullptr ? json::string_or(*object, key, "") : std::string();
}

// The result points into the given object and lives only as long as it does. A null input and a
// lookup without a result both give null.
const json::Object* object_member(const json::Object* object, std::string_view key) {
    const json::Value* value =
        object != nullptr ? json::find_member(*object, key, json::Kind::object) : nullptr;
    return value != nullptr ? &value->as_object() : nullptr;
}

// The array member, or an empty array when there is none.
const json::Array& array_member(const json::Object* object, std::string_view key) {
    // Static, so the reference returned for a missing array stays valid after the call.
    static const json::Array k_empty;
    const json::Value* value =
        object != nullptr ? json::find_member(*object, key, json::Kind::array) : nullptr;
    return value != nullptr ? value->as_array() : k_empty;
}

// The first object of an array whose text members have the given values.
const json::Object* find_entry(const json::Array& entries,
                               std::initializer_list<std::pair<std::string_view, std::string_view>> wanted) {
    // The kind is tested before as_object is used, so entries that are not objects are passed
    // over. A missing member reads as empty text, so wanting an empty value also matches an entry
    // without that member.
    for (const json::Value& entry : entries) {
        if (entry.kind() == json::Kind::object && std::ranges::all_of(wanted, [&entry](const auto& pair) {
                return text_member(&entry.as_object(), pair.first) == pair.second;
            })) {
            return &entry.as_object();
        }
    }
    return nullptr;
}

// Sets a text member unless it is empty, as the real CLI leaves empty members out.
void set_text(json::Object& object, std::string key, std::string value) {
    if (!value.empty()) {
        object.set(std::move(key), std::move(value));
    }
}

// Index files give sizes as texts; the CLI prints them as numbers, and leaves out what is no size.
void set_size(json::Object& object, const json::Object* source) {
    // A null source is normal here: platform_document passes the release entry on even when there
    // is none.
    if (source == nullptr || source->find("size") == nullptr) {
        return;
    }
    if (const auto size = engine::sysroot::declared_archive_size(source->find("size"))) {
        object.set("size", *size);
    }
}

// The name comes from the platform record, so it is there even without a package entry; the other
// members need one.
json::Object package_document(const BoardDetailsSources& sources) {
    const json::Object* entry = sources.package_entry ? &*sources.package_entry : nullptr;
    json::Object package;
    set_text(package, "maintainer", text_member(entry, "maintainer"));
    set_text(package, "website_url", text_member(entry, "websiteURL"));
    set_text(package, "email", text_member(entry, "email"));
    package.set("name", sources.platform.package);
    // help is added only when it has something in it, so the document does not carry an empty
    // object.
    if (const std::string online = text_member(object_member(entry, "help"), "online"); !online.empty()) {
        json::Object help;
        help.set("online", online);
        package.set("help", std::move(help));
    }
    return package;
}

// The pointer leads into sources.package_entry, so sources has to outlive its use.
const json::Object* platform_entry(const BoardDetailsSources& sources) {
    return installed_release_entry(sources.package_entry, sources.platform);
}

// Works with or without a release entry: the architecture comes from the platform record, and
// texts the entry lacks are dropped.
json::Object platform_document(const BoardDetailsSources& sources) {
    const json::Object* entry = platform_entry(sources);
    json::Object platform;
    platform.set("architecture", sources.platform.architecture);
    set_text(platform, "category", text_member(entry, "category"));
    set_text(platform, "url", text_member(entry, "url"));
    set_text(platform, "archive_filename", text_member(entry, "archiveFileName"));
    set_text(platform, "checksum", text_member(entry, "checksum"));
    set_size(platform, entry);
    // The entry's name wins, and the one from platform.txt fills in when the entry is missing or
    // has none. If both are empty the member is left out.
    const std::string name = text_member(entry, "name");
    set_text(platform, "name", name.empty() ? sources.platform_name : name);
    return platform;
}

// Joins two lists of the package entry: the release's toolsDependencies say which tools are
// needed, and the package's tools list gives the downloads for a tool version. Without a package
// entry both lists are empty, and so is the result.
json::Array tools_document(const BoardDetailsSources& sources) {
    const json::Object* package = sources.package_entry ? &*sources.package_entry : nullptr;
    json::Array tools;
    for (const json::Value& dependency : array_member(platform_entry(sources), "toolsDependencies")) {
        if (dependency.kind() != json::Kind::object) {
            continue;
        }
        const json::Object& object = dependency.as_object();
        json::Object tool;
        set_text(tool, "packager", text_member(&object, "packager"));
        set_text(tool, "name", text_member(&object, "name"));
        set_text(tool, "version", text_member(&object, "version"));
        // The temporary strings behind the wanted views last until the end of this statement, long
        // enough for the search. The match is on name and version within this package entry; with
        // no match release is null and the tool is listed without systems.
        const json::Object* release = find_entry(
            array_member(package, "tools"),
            {{"name", text_member(&object, "name")}, {"version", text_member(&object, "version")}});
        json::Array systems;
        for (const json::Value& system : array_member(release, "systems")) {
            if (system.kind() != json::Kind::object) {
                continue;
            }
            json::Object out;
            set_text(out, "checksum", text_member(&system.as_object(), "checksum"));
            set_text(out, "host", text_member(&system.as_object(), "host"));
            set_text(out, "archive_filename", text_member(&system.as_object(), "archiveFileName"));
            set_text(out, "url", text_member(&system.as_object(), "url"));
            set_size(out, &system.as_object());
            systems.emplace_back(std::move(out));
        }
        if (!systems.empty()) {
            tool.set("systems", std::move(systems));
        }
        tools.emplace_back(std::move(tool));
    }
    return tools;
}

json::Array config_options_document(const BoardDetailsSources& sources) {
    json::Array options;
    for (const BoardOption& option : sources.board.options) {
        json::Array values;
        // Looked up once per menu; the end test in the loop covers a menu that has no choice.
        const auto selected = sources.selected_options.find(option.option);
        for (const BoardOptionValue& value : option.values) {
            json::Object entry;
            entry.set("value", value.value);
            entry.set("value_label", value.label);
            if (selected != sources.selected_options.end() && selected->second == value.value) {
                // Values that are not chosen go without this member instead of getting false. With
                // cpu=atmega168, the entry for atmega328 has just value and value_label.
                entry.set("selected", true);
            }
            values.emplace_back(std::move(entry));
        }
        json::Object entry;
        entry.set("option", option.option);
        entry.set("option_label", option.label);
        entry.set("values", std::move(values));
        options.emplace_back(std::move(entry));
    }
    return options;
}

json::Array programmers_document(const BoardDetailsSources& sources, std::string_view platform_name) {
    json::Array programmers;
    for (const auto& [id, name] : sources.programmers) {
        json::Object entry;
        // The same platform name goes into each programmer, or into none of them when it is empty.
        set_text(entry, "platform", std::string(platform_name));
        entry.set("id", id);
        entry.set("name", name);
        programmers.emplace_back(std::move(entry));
    }
    return programmers;
}

// Each set becomes an entry of its own under properties, which keeps alternatives apart: two
// vid/pid pairs give two entries, not one with mixed ids.
json::Array identification_document(const BoardDefinition& board) {
    json::Array sets;
    for (const OrderedProperties& set : board.identification) {
        json::Object properties;
        for (const auto& [key, value] : set) {
            properties.set(key, value);
        }
        json::Object entry;
        entry.set("properties", std::move(properties));
        sets.emplace_back(std::move(entry));
    }
    return sets;
}

// An empty array leaves no member, so a board without menus has no config_options at all.
void set_array(json::Object& object, std::string key, json::Array array) {
    if (!array.empty()) {
        object.set(std::move(key), std::move(array));
    }
}

Result<std::vector<std::string>> build_property_lines(const fs::path& data_folder,
                                                      const engine::fqbn::Fqbn& board) {
    // The board goes to the resolver twice, as text inside the request and as the parsed value, so
    // both have to come from the same Fqbn.
    platform_config::PropertyResolutionRequest request;
    request.root = data_folder;
    request.fqbn = board.text();
    const platform_config::PlatformPropertyMap properties =
        ZARN_TRY(platform_config::resolve_platform_properties(request, board));
    std::vector<std::string> lines;
    lines.reserve(properties.size());
    for (const auto& [key, value] : properties) {
        lines.push_back(key + "=" + value);
    }
    // Sorting makes the order independent of the map's. Whole lines are compared, so a longer key
    // can come first: build.mcu=x sorts before build=y, because a dot sorts before an equals sign.
    std::ranges::sort(lines);
    return lines;
}

}  // namespace

json::Value board_details_document(const BoardDetailsSources& sources) {
    // Built first because the programmers need the platform name with its fallback already
    // applied.
    const json::Object platform = platform_document(sources);
    const std::string platform_name = text_member(&platform, "name");
    json::Object document;
    // The FQBN is given without menu options, for example arduino:avr:uno; the choices appear
    // under config_options.
    document.set("fqbn", sources.platform.id() + ":" + sources.board.id);
    document.set("name", sources.board.name);
    document.set("version", sources.platform.version);
    document.set("properties_id", sources.board.id);
    // Other packages get no such member instead of false.
    if (sources.platform.package == "arduino") {
        document.set("official", true);
    }
    document.set("package", package_document(sources));
    document.set("platform", platform);
    set_array(document, "tools_dependencies", tools_document(sources));
    set_array(document, "config_options", config_options_document(sources));
    set_array(document, "programmers", programmers_document(sources, platform_name));
    set_array(document, "identification_properties", identification_document(sources.board));
    json::Array properties;
    // Lines are added in the order they arrive, which build_property_lines has already sorted.
    for (const std::string& line : sources.build_properties) {
        properties.emplace_back(line);
    }
    set_array(document, "build_properties", std::move(properties));
    set_text(document, "default_programmer_id", sources.board.default_programmer);
    return document;
}

const json::Object* installed_release_entry(const std::optional<json::Object>& package_entry,
                                            const PlatformFolder& platform) {
    // Architecture and version are both needed, since one package may list several architectures
    // and several versions of each. The result points into package_entry, and is null when there
    // is no entry or nothing matches.
    return find_entry(array_member(package_entry ? &*package_entry : nullptr, "platforms"),
                      {{"architecture", platform.architecture}, {"version", platform.version}});
}

// A missing or malformed installed.json, or one that does not name this package, gives nullopt and
// no error, because the details can be shown without it.
std::optional<json::Object> read_installed_package_entry(const PlatformFolder& platform) {
    auto text =
        platform::fs::read_regular_file_bounded(platform.folder / "installed.json", k_installed_json_limit);
    if (!text) {
        return std::nullopt;
    }
    auto document = json::parse(*text);
    if (!document || document->kind() != json::Kind::object) {
        return std::nullopt;
    }
    const json::Object* package =
        find_entry(array_member(&document->as_object(), "packages"), {{"name", platform.package}});
    // Copied, because package points into document, which is destroyed on return.
    return package ? std::optional<json::Object>(*package) : std::nullopt;
}

// Checks run from the outside in: FQBN syntax, platform, board, then options. The first failure
// therefore names the widest part that is wrong, and nothing is resolved for a board that does not
// exist.
Result<BoardDetailsSources> read_board_details(const fs::path& data_folder, std::string_view fqbn_text) {
    auto fqbn = engine::fqbn::parse_fqbn(fqbn_text);
    if (!fqbn) {
        return fail("Invalid FQBN: {}", fqbn.error().message);
    }
    std::optional<PlatformFolder> platform =
        find_installed_platform(data_folder, fqbn->package, fqbn->architecture);
    if (!platform) {
        return fail("Unknown FQBN: platform {}:{} is not installed", fqbn->package, fqbn->architecture);
    }
    std::vector<BoardDefinition> boards = ZARN_TRY(read_platform_boards(*platform));
    // Ids are compared exactly, so a different letter case does not find the board.
    const auto board = std::ranges::find(boards, fqbn->board_id, &BoardDefinition::id);
    if (board == boards.end()) {
        return fail("Unknown FQBN: board {} not found", fqbn->base());
    }
    // On success this holds a value for each menu of the board that has values, not just for those
    // named in the FQBN.
    auto selected = select_board_options(*board, fqbn->options);
    if (!selected) {
        return fail("Unknown FQBN: getting build properties for board {}: {}", fqbn->base(),
                    selected.error().message);
    }
    BoardDetailsSources sources{*platform, *board, *selected, read_installed_package_entry(*platform),
                                "",        {},     {}};
    // platform.txt is read here just for its name, so a failed read or a missing name leaves
    // platform_name empty.
    if (auto platform_text = platform_config::read_properties_file(platform->folder / "platform.txt")) {
        if (const auto name = platform_text->find("name"); name != platform_text->end()) {
            sources.platform_name = name->second;
        }
    }
    // Absence and failure differ here: no programmers.txt gives an empty list, while one that
    // exists but cannot be read fails the call.
    if (platform::fs::disk::exists(platform->folder / "programmers.txt")) {
        sources.programmers = parse_named_entries(
            ZARN_TRY(platform_config::read_properties_text(platform->folder / "programmers.txt")));
    }
    // Every menu at its chosen value.
    const engine::fqbn::Fqbn full{fqbn->package, fqbn->architecture, fqbn->board_id, *selected};
    // Resolved from the completed options and not from the FQBN as typed. If the cpu menu starts
    // with atmega328, an FQBN without options is resolved with cpu=atmega328.
    sources.build_properties = ZARN_TRY(build_property_lines(data_folder, full));
    return sources;
}

std::string board_details_text(const BoardDetailsSources& sources) {
    // Needed just for the name, so that the text and the document share the same fallback.
    const json::Object platform = platform_document(sources);
    // Labels are padded to 23 characters so that values line up; the rows under Option and
    // Programmers are indented by the same 23.
    std::string text =
        fmt::format("Board name:            {}\nFQBN:                  {}:{}\nBoard version:         {}\n",
                    sources.board.name, sources.platform.id(), sources.board.id, sources.platform.version);
    text +=
        fmt::format("\nPackage name:          {}\nPlatform name:         {}\nPlatform architecture: {}\n",
                    sources.platform.package, text_member(&platform, "name"), sources.platform.architecture);
    for (const BoardOption& option : sources.board.options) {
        text += fmt::format("\nOption:                {} ({})\n", option.label, option.option);
        const auto selected = sources.selected_options.find(option.option);
        for (const BoardOptionValue& value : option.values) {
            // The same test as in config_options_document, with the end check first so that a menu
            // without a choice is not dereferenced.
            const bool chosen = selected != sources.selected_options.end() && selected->second == value.value;
            text += fmt::format("                       {}={} {}{}\n", option.option, value.value,
                                value.label, chosen ? " ✔" : "");
        }
    }
    // Without programmers the heading is left out as well.
    if (!sources.programmers.empty()) {
        text += "\nProgrammers:           ID Name\n";
        for (const auto& [id, name] : sources.programmers) {
            text += fmt::format("                       {} {}\n", id, name);
        }
    }
    return text;
}

}  // namespace zarn::cli
