/*
 * Turns the build's settings and compile commands into JSON text, and decides whether two settings
 * texts describe the same build. The comparison parses both texts back into objects, so layout and
 * spacing play no part in it. Everything works on values passed in and touches no file; reading
 * and writing the documents is left to the caller.
 */
#include "cli/compile/build_documents.hpp"

#include <filesystem>

#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace zarn::cli::compile {

namespace {

// The comma goes in only once the text is non-empty, so empty items at the front leave no trace:
// {"", "a"} gives "a", while {"a", "", "b"} gives "a,,b".
std::string join_commas(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty()) {
            text.push_back(',');
        }
        text.append(item);
    }
    return text;
}

// A missing key and a value of another kind both read as an empty string.
std::string string_member(const json::Object& object, std::string_view key) {
    const json::Value* value = object.find(key);
    return value && value->kind() == json::Kind::string ? value->as_string() : std::string();
}

}  // namespace

std::string build_options_json(const BuildOptions& options) {
    json::Object document;
    document.set("additionalFiles", join_commas(options.additional_files));
    document.set("builtInToolsFolders", "");
    document.set("compiler.optimization_flags", options.optimization_flags);
    document.set("customBuildProperties", join_commas(options.custom_build_properties));
    document.set("fqbn", options.fqbn);
    document.set("hardwareFolders", join_commas(options.hardware_folders));
    document.set("otherLibrariesFolders", join_commas(options.other_libraries_folders));
    document.set("sketchLocation", options.sketch_location);
    return json::write(json::Value(std::move(document)), json::Layout::pretty_sorted);
}

// Text that does not parse, or whose top level is not an object, never matches, not even itself.
bool same_build_options(std::string_view old_text, std::string_view new_text) {
    auto old_document = json::parse(old_text);
    auto new_document = json::parse(new_text);
    if (!old_document || !new_document || old_document->kind() != json::Kind::object ||
        new_document->kind() != json::Kind::object) {
        return false;
    }
    json::Object old_object = old_document->as_object();
    json::Object new_object = new_document->as_object();
    // A sketch that moved keeps its build; another sketch in the same build folder does not.
    const auto sketch_name = [](const json::Object& object) {
        return std::filesystem::path(string_member(object, "sketchLocation")).filename();
    };
    // "/s/blink" and "/elsewhere/blink" both reduce to "blink", so the location is blanked on both
    // sides and the other members decide. "/s/blink" and "/s/other" keep their locations and
    // therefore differ.
    if (sketch_name(old_object) == sketch_name(new_object)) {
        old_object.set("sketchLocation", "");
        new_object.set("sketchLocation", "");
    }
    return old_object == new_object;
}

std::string compile_commands_json(const std::vector<CompileCommand>& commands) {
    json::Array rows;
    rows.reserve(commands.size());
    for (const CompileCommand& command : commands) {
        json::Object row;
        row.set("directory", command.directory);
        json::Array arguments;
        arguments.reserve(command.arguments.size());
        for (const std::string& argument : command.arguments) {
            arguments.emplace_back(argument);
        }
        // Each argument stays its own array element, so one with a space, such as "a b.c", needs
        // no shell quoting.
        row.set("arguments", std::move(arguments));
        row.set("file", command.file);
        rows.emplace_back(std::move(row));
    }
    return json::write(json::Value(std::move(rows)), json::Layout::pretty) + "\n";
}

}  // namespace zarn::cli::compile
