/*
 * Turns the two declaration files of a library folder into one `LibraryMetadata`, and answers
 * questions about names, architectures and folder texts from it. `read_library_metadata` takes the
 * library.json values first, lets library.properties replace or extend them, and gathers the
 * dependencies of both into one list of name keys. Names are compared by their lower-cased letters
 * and digits, so spellings that differ in blanks or underscores meet in one key. The same JSON
 * reader also feeds the generator that writes a library.properties text for a package. The
 * functions keep no state between calls, so the files are read afresh each time.
 */
#include "engine/libraries/library_metadata.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/libraries/library_fs.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

namespace {

// A blank string in the JSON still counts as present: it comes back as "Zarn" from the sanitiser,
// so the caller's fallback does not apply to it.
std::optional<std::string> json_text(const json::Object& object, std::string_view key) {
    const std::string* text = json::find_string(object, key);
    if (text == nullptr) {
        return std::nullopt;
    }
    return sanitize_property_value(*text);
}

std::optional<std::string> non_empty(std::string text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// Accepts one string or an array of strings. Each string may itself hold several tokens, so
// `["avr, samd"]` adds both `avr` and `samd`; elements of other kinds are skipped.
void add_architecture_value(std::set<std::string>& tokens, const json::Value& value) {
    if (value.kind() == json::Kind::string) {
        add_architecture_tokens(tokens, value.as_string());
    } else if (value.kind() == json::Kind::array) {
        for (const json::Value& element : value.as_array()) {
            if (element.kind() == json::Kind::string) {
                add_architecture_tokens(tokens, element.as_string());
            }
        }
    }
}

void add_include_key(std::set<std::string>& includes, std::string_view text) {
    if (std::optional<std::string> key = normalize_include_key(text)) {
        includes.insert(std::move(*key));
    }
}

void append_all(std::vector<std::string>& to, std::vector<std::string> items) {
    to.insert(to.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

// Takes the shapes a dependency value can have. In an object the member keys are the names and the
// member values are ignored, so `{"Wire": "1.0"}` gives `Wire`. Strings go through the list
// parser, alone or as array elements.
void collect_json_dependencies(const json::Value& value, std::vector<std::string>& into) {
    if (value.kind() == json::Kind::object) {
        for (const json::Member& member : value.as_object()) {
            into.push_back(member.key);
        }
    } else if (value.kind() == json::Kind::string) {
        append_all(into, parse_dependency_list(value.as_string()));
    } else if (value.kind() == json::Kind::array) {
        for (const json::Value& element : value.as_array()) {
            if (element.kind() == json::Kind::string) {
                append_all(into, parse_dependency_list(element.as_string()));
            } else if (element.kind() == json::Kind::object) {
                // An element object is known by its "name"; "id" counts only when there is no name
                // string, and an element with neither adds nothing.
                const std::string* name = json::find_string(element.as_object(), "name");
                if (name == nullptr) {
                    name = json::find_string(element.as_object(), "id");
                }
                if (name != nullptr) {
                    into.push_back(*name);
                }
            }
        }
    }
}

void split_segments(std::string_view text, const auto& each) {
    std::size_t start = 0;
    // The loop runs one step past the last character so that the end of the text closes the final
    // segment. Empty segments are passed on too: `a,,b` gives `a`, an empty text and `b`, and
    // callers must drop the blank ones. The segments are views into `text`.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ';' || text[i] == ',') {
            each(text.substr(start, i - start));
            start = i + 1;
        }
    }
}

// Lays the properties over metadata already filled from JSON. A name or version line replaces the
// earlier value, while includes, architectures and dependencies are added to. When a key is
// repeated, the later version line, or the later name line with a value, wins.
void apply_properties(LibraryMetadata& metadata, std::string_view content,
                      std::vector<std::string>& dependencies) {
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos) {
            end = content.size();
        }
        std::string_view line = content.substr(start, end - start);
        // For a last line without a line break this is one past the size, which ends the loop.
        start = end + 1;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line = text::trim_white_space(line);
        const std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || line.front() == ';' || equals == std::string_view::npos) {
            continue;
        }
        // The key is matched without regard to case, and the line is split at its first `=`, so a
        // value may contain further ones.
        const std::string key = text::to_ascii_lowercase(text::trim_white_space(line.substr(0, equals)));
        const std::string_view value = text::trim_white_space(line.substr(equals + 1));
        // The test is on the written value, not on its key: `name=` keeps the JSON name, whereas
        // `name=___` stores an empty key.
        if (key == "name" && !value.empty()) {
            metadata.name = lowercase_path_key(value);
        } else if (key == "version") {
            // Unlike the name, an empty or unreadable version is assigned as well, so `version=`
            // clears a version that came from library.json.
            metadata.version = parse_version_numbers(value);
        } else if (key == "depends") {
            append_all(dependencies, parse_dependency_list(value));
        } else if (key == "includes") {
            split_segments(value,
                           [&](std::string_view segment) { add_include_key(metadata.includes, segment); });
        } else if (key == "architecture" || key == "architectures") {
            add_architecture_tokens(metadata.architectures, value);
        }
    }
}

}  // namespace

std::optional<json::Value> read_json_object(const stdfs::path& file) {
    const std::optional<std::string> bytes = read_file_bounded(file);
    // Text that is not valid UTF-8 is refused before parsing, and the caller sees the same result
    // as for an unreadable file.
    if (!bytes || !text::is_valid_utf8(*bytes)) {
        return std::nullopt;
    }
    Result<json::Value> value = json::parse(*bytes);
    if (!value || value->kind() != json::Kind::object) {
        return std::nullopt;
    }
    return std::move(*value);
}

std::string keep_ascii_alphanumerics(std::string_view text) {
    std::string kept;
    std::copy_if(text.begin(), text.end(), std::back_inserter(kept), text::is_ascii_alphanumeric);
    return kept;
}

std::string lowercase_path_key(std::string_view text) {
    return text::to_ascii_lowercase(keep_ascii_alphanumerics(text));
}

std::optional<std::string> normalize_include_key(std::string_view text) {
    std::vector<std::string> keys = path_text::path_match_keys(text);
    if (keys.empty()) {
        return std::nullopt;
    }
    return std::move(keys.front());
}

void add_architecture_tokens(std::set<std::string>& tokens, std::string_view text) {
    split_segments(text, [&](std::string_view segment) {
        const std::string_view trimmed = text::trim_white_space(segment);
        if (!trimmed.empty()) {
            tokens.insert(text::to_ascii_lowercase(trimmed));
        }
    });
}

std::vector<std::string> parse_dependency_list(std::string_view text) {
    std::vector<std::string> names;
    std::string entry;
    const auto finish_entry = [&] {
        // Cuts the entry at its first parenthesis. Without one, `find` returns `npos` and `substr`
        // keeps the whole entry.
        const std::string_view before_paren = std::string_view(entry).substr(0, entry.find('('));
        const std::string_view trimmed = text::trim_white_space(before_paren);
        if (!trimmed.empty()) {
            names.emplace_back(trimmed);
        }
        entry.clear();
    };
    int depth = 0;
    for (const char c : text) {
        // A comma ends an entry only outside parentheses. In `A (>=1.0, <2.0), B` the first comma
        // is met at depth 1 and stays in the entry, the second at depth 0 splits, and the result
        // is `A` and `B`.
        if (c == ',' && depth == 0) {
            finish_entry();
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        }
        entry += c;
    }
    // The last entry has no comma behind it. A blank one, as after a trailing comma, is dropped.
    finish_entry();
    return names;
}

std::optional<VersionNumbers> parse_version_numbers(std::string_view text) {
    VersionNumbers numbers{};
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size() && count < numbers.size()) {
        // Whatever is not a digit merely separates runs, so `1.0.0-rc.7` becomes {1, 0, 0, 7} and
        // missing places stay 0. Digits after the fourth run are ignored.
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        const std::size_t run_start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(text.data() + run_start, text.data() + i, value);
        // A run too large for 32 bits counts as 0 but still uses up its place: `99999999999.2`
        // gives {0, 2, 0, 0}, not {2, 0, 0, 0}.
        numbers[count++] = error == std::errc() ? value : 0;
    }
    if (numbers == VersionNumbers{}) {
        return std::nullopt;
    }
    return numbers;
}

VersionNumbers version_or_zero(const LibraryMetadata& metadata) {
    return metadata.version.value_or(VersionNumbers{});
}

bool is_library_metadata_name(std::string_view name) {
    return name == "library.properties" || name == "library.json";
}

LibraryMetadata read_library_json_metadata(const stdfs::path& folder) {
    LibraryMetadata metadata;
    const std::optional<json::Value> document = read_json_object(folder / "library.json");
    if (!document) {
        return metadata;
    }
    const json::Object& object = document->as_object();
    if (const std::string* name = json::find_string(object, "name")) {
        // A name without any ASCII letter or digit has an empty key and is treated as undeclared;
        // the same holds for the id.
        metadata.name = non_empty(lowercase_path_key(*name));
    }
    if (const std::string* id = json::find_string(object, "id")) {
        metadata.id = non_empty(lowercase_path_key(*id));
    }
    if (const std::string* version = json::find_string(object, "version")) {
        metadata.version = parse_version_numbers(*version);
    }
    if (const json::Value* includes = object.find("includes")) {
        if (includes->kind() == json::Kind::string) {
            // A string is one include key and is not split, so `a.h, b.h` stays a single key here,
            // unlike the `includes` line of library.properties.
            add_include_key(metadata.includes, includes->as_string());
        } else if (includes->kind() == json::Kind::array) {
            for (const json::Value& element : includes->as_array()) {
                if (element.kind() == json::Kind::string) {
                    add_include_key(metadata.includes, element.as_string());
                }
            }
        }
    }
    // The four keys are merged into one set rather than tried in turn.
    for (const std::string_view key : {"architectures", "architecture", "platforms", "platform"}) {
        if (const json::Value* value = object.find(key)) {
            add_architecture_value(metadata.architectures, *value);
        }
    }
    return metadata;
}

LibraryMetadata read_library_metadata(const stdfs::path& folder) {
    // JSON has to come first, because the properties step overwrites what it finds. Dependencies
    // are not part of this first reading, which is why library.json is opened again below.
    LibraryMetadata metadata = read_library_json_metadata(folder);
    std::vector<std::string> dependencies;
    if (const std::optional<std::string> properties = read_file_bounded(folder / "library.properties")) {
        // Invalid bytes are repaired here instead of causing a refusal, so a library.properties in
        // another encoding still yields its readable lines.
        apply_properties(metadata, text::to_valid_utf8(*properties), dependencies);
    }
    if (const std::optional<json::Value> document = read_json_object(folder / "library.json")) {
        for (const std::string_view key : {"depends", "dependencies"}) {
            if (const json::Value* value = document->as_object().find(key)) {
                collect_json_dependencies(*value, dependencies);
            }
        }
    }
    std::set<std::string> keys;
    for (const std::string& dependency : dependencies) {
        // Keys rather than names go into the set, so `Adafruit BusIO` and `adafruit busio`
        // collapse into one, and the set's order makes the list sorted.
        if (std::string key = lowercase_path_key(dependency); !key.empty()) {
            keys.insert(std::move(key));
        }
    }
    metadata.dependencies.assign(keys.begin(), keys.end());
    return metadata;
}

std::optional<std::string> library_name_from_folder(const stdfs::path& folder) {
    // A path written with a trailing slash has no file name; its parent path is the same folder
    // without the slash.
    const stdfs::path trimmed = folder.has_filename() ? folder : folder.parent_path();
    std::string name = trimmed.filename().native();
    // `/x/ArduinoJson/lib` yields `ArduinoJson`. A bare `lib` has no parent name, so the result is
    // none.
    if (text::to_ascii_lowercase(name) == "lib") {
        name = trimmed.parent_path().filename().native();
    }
    if (name.empty() || !text::is_valid_utf8(name)) {
        return std::nullopt;
    }
    return name;
}

std::vector<std::string> library_name_candidates(const stdfs::path& folder, const LibraryMetadata& metadata) {
    std::vector<std::string> names;
    const auto add = [&](const std::optional<std::string>& name) {
        // Linear search keeps the order of the candidates, with the declared id ahead of the
        // declared name and the folder last. Empty keys are left out.
        if (name && !name->empty() && std::find(names.begin(), names.end(), *name) == names.end()) {
            names.push_back(*name);
        }
    };
    add(metadata.id);
    add(metadata.name);
    if (const std::optional<std::string> folder_name = library_name_from_folder(folder)) {
        add(lowercase_path_key(*folder_name));
    }
    return names;
}

bool supports_architecture(const LibraryMetadata& metadata, std::string_view architecture) {
    const auto& tokens = metadata.architectures;
    // This comes before the board is looked at, so a library without tokens or with a wildcard
    // matches even a blank architecture.
    if (tokens.empty() || tokens.contains("*") || tokens.contains("all") || tokens.contains("any")) {
        return true;
    }
    const std::string board = text::to_ascii_lowercase(text::trim_white_space(architecture));
    return !board.empty() && tokens.contains(board);
}

std::optional<std::string> normalize_slashes(std::string_view text) {
    // Blanks are part of a name: only a text of nothing else is refused, and the rest kept as written.
    if (text::trim_white_space(text).empty()) {
        return std::nullopt;
    }
    std::string slashed(text);
    // Backslashes are turned first so that the checks below see a single form: `\server\share`
    // becomes `/server/share` and is refused for its leading slash.
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const bool drive = slashed.size() >= 2 && slashed[1] == ':' &&
                       ((slashed[0] >= 'a' && slashed[0] <= 'z') || (slashed[0] >= 'A' && slashed[0] <= 'Z'));
    if (slashed.front() == '/' || drive) {
        return std::nullopt;
    }
    // Compares whole components, so `a/..b/c..` passes while `a/../../b` is refused. A `..` is
    // refused wherever it stands, even where the path would still end inside the folder.
    for (const stdfs::path& component : stdfs::path(slashed)) {
        if (component == "..") {
            return std::nullopt;
        }
    }
    return slashed;
}

// Has three outcomes: an error text, a success holding no folder, and a success holding the
// normalised folder. Callers must check both layers before using the text.
std::expected<std::optional<std::string>, std::string> normalize_repository_subdirectory(
    std::string_view text) {
    std::string_view trimmed = text::trim_white_space(text);
    // Outer slashes are removed before `normalize_slashes`, which would refuse a leading one:
    // `/boards/uno/` becomes `boards/uno`. A leading backslash is not removed here and is
    // therefore refused there.
    while (!trimmed.empty() && trimmed.front() == '/') {
        trimmed.remove_prefix(1);
    }
    while (!trimmed.empty() && trimmed.back() == '/') {
        trimmed.remove_suffix(1);
    }
    if (trimmed.empty()) {
        return std::optional<std::string>();
    }
    const auto refuse = [&] {
        // Quotes the text as it was passed in, with its blanks, not the trimmed form.
        return std::unexpected("Unsafe cloud repository subdirectory: " + std::string(text));
    };
    const std::optional<std::string> normalized = normalize_slashes(trimmed);
    if (!normalized) {
        return refuse();
    }
    const stdfs::path path(*normalized);
    // A path made only of `.` parts names no folder. The empty part covers a trailing separator,
    // as in `.\`, which arrives here as `./`.
    if (std::all_of(path.begin(), path.end(),
                    [](const stdfs::path& part) { return part == "." || part.empty(); })) {
        return refuse();
    }
    return normalized;
}

std::string json_package_library_properties(const stdfs::path& library, std::string_view name_part) {
    const std::optional<json::Value> document = read_json_object(library / "library.json");
    // Stands in when library.json cannot be read, so that each field takes its fallback and the
    // architectures stay `*`.
    const json::Object empty;
    const json::Object& object = document ? document->as_object() : empty;
    const auto field = [&](std::string_view key, std::string fallback) {
        return json_text(object, key).value_or(std::move(fallback));
    };
    const std::string name = field("name", sanitize_property_value(name_part));
    const std::string author = field("author", "Zarn");
    std::string architectures = "*";
    if (const json::Value* value = object.find("architectures");
        value != nullptr && value->kind() == json::Kind::array) {
        // Only an array with at least one string replaces `*`; "architectures" given as a plain
        // string has no effect on the generated text.
        const std::vector<std::string> values = json_string_array_values(value->as_array());
        if (!values.empty()) {
            architectures = fmt::format("{}", fmt::join(values, ","));
        }
    }
    return fmt::format(
        "name={}\nversion={}\nauthor={}\nmaintainer={}\nsentence={}\nparagraph={}\ncategory={}\n"
        "architectures={}\n",
        name, field("version", "1.0.0"), author, author,
        field("sentence", "Zarn compatibility shim for " + name),
        field("paragraph", "Generated by Zarn to make library.json packages visible to arduino-cli."),
        field("category", "Other"), architectures);
}

std::string sanitize_property_value(std::string_view value) {
    std::string text(value);
    // Replacing comes before trimming, so that line breaks at the ends go away as blanks: `
    // My=Lib` followed by `\r\n` ends as `My-Lib`. A break inside the text stays as a blank, which
    // keeps the value on one line.
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        } else if (c == '=') {
            c = '-';
        }
    }
    std::string trimmed(text::trim_white_space(text));
    return trimmed.empty() ? "Zarn" : trimmed;
}

std::vector<std::string> json_string_array_values(const json::Array& array) {
    std::vector<std::string> values;
    for (const json::Value& element : array) {
        if (element.kind() == json::Kind::string) {
            values.push_back(sanitize_property_value(element.as_string()));
        }
    }
    return values;
}

}  // namespace zarn::engine::libraries
