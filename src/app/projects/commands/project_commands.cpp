#include "app/projects/commands/project_commands.hpp"

#include "app/projects/creation/project_creation.hpp"
#include "app/projects/roots/project_list.hpp"
#include "app/projects/roots/project_roots.hpp"
#include "base/json/codec.hpp"
#include "base/path_text/path_text.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;

namespace {

using dispatch::BodyInput;
using dispatch::CommandOutcome;

std::optional<std::string> optional_text(const BodyInput& input, std::string_view key) {
    const json::Value* value = input.arguments.find(key);
    return value != nullptr && value->kind() == json::Kind::string
               ? std::optional<std::string>(value->as_string())
               : std::nullopt;
}

std::unexpected<json::Value> rejected(const Error& error) {
    return std::unexpected(json::Value(error.message));
}

template <class T>
CommandOutcome answer(const Result<T>& result, const std::function<json::Value(const T&)>& to_value) {
    if (!result) {
        return rejected(result.error());
    }
    return to_value(*result);
}

CommandOutcome answer_null(const Result<void>& result) {
    if (!result) {
        return rejected(result.error());
    }
    return json::Value();
}

json::Value text_list(const std::vector<std::string>& texts) {
    json::Array array;
    for (const std::string& text : texts) {
        array.push_back(json::Value(text));
    }
    return json::Value(std::move(array));
}

std::vector<std::string> root_texts(const std::vector<fs::path>& roots) {
    std::vector<std::string> texts;
    for (const fs::path& root : roots) {
        texts.push_back(path_text::path_to_text(root));
    }
    return texts;
}

CommandOutcome create_project(const BodyInput& input) {
    const std::vector<fs::path> roots = resolve_project_roots(input.context.paths.desktop_data_root());
    if (roots.empty()) {
        return std::unexpected(json::Value("No project directory configured"));
    }
    return answer<ProjectListEntry>(
        create_project_files(roots.front(), input.arguments.text("name"), input.arguments.text("board"),
                             optional_text(input, "boardPackageId"), optional_text(input, "templateId")),
        serialize_project_list_entry);
}

Result<std::vector<dispatch::NewSource>> new_sources(const BodyInput& input) {
    std::vector<dispatch::NewSource> files;
    for (const json::Value& element : input.arguments.find("files")->as_array()) {
        files.push_back(ZARN_TRY(json::from_value<dispatch::NewSource>(element)));
    }
    return files;
}

}  // namespace

dispatch::CommandBodies project_command_bodies(ProjectSourceLock& source_lock) {
    return {
        {"get_project_roots",
         [](const BodyInput& input) -> CommandOutcome {
             return text_list(root_texts(resolve_project_roots(input.context.paths.desktop_data_root())));
         }},
        {"set_project_roots",
         [](const BodyInput& input) -> CommandOutcome {
             std::vector<std::string> paths;
             for (const json::Value& path : input.arguments.find("paths")->as_array()) {
                 paths.push_back(path.as_string());
             }
             return answer_null(set_project_roots(input.context.paths.desktop_data_root(), paths));
         }},
        {"list_projects",
         [](const BodyInput& input) -> CommandOutcome {
             json::Array entries;
             const std::vector<fs::path> roots =
                 resolve_project_roots(input.context.paths.desktop_data_root());
             for (const ProjectListEntry& entry : list_projects_in_roots(roots)) {
                 entries.push_back(serialize_project_list_entry(entry));
             }
             return json::Value(std::move(entries));
         }},
        {"create_project", create_project},
        {"list_project_sources",
         [&source_lock](const BodyInput& input) -> CommandOutcome {
             return answer<std::optional<ProjectSourceSet>>(
                 read_project_sources_gated(source_lock, fs::path(input.arguments.text("path"))),
                 [](const std::optional<ProjectSourceSet>& set) {
                     if (!set) {
                         return json::Value();
                     }
                     json::Array names;
                     for (const auto& entry : *set) {
                         names.push_back(json::Value(entry.first));
                     }
                     return json::Value(std::move(names));
                 });
         }},
        {"project_source_identity",
         [&source_lock](const BodyInput& input) -> CommandOutcome {
             const std::optional<std::string> path = optional_text(input, "path");
             return answer<std::optional<ProjectSourceSet>>(
                 read_project_sources_gated(
                     source_lock, path ? std::optional<fs::path>(*path) : std::optional<fs::path>()),
                 [](const std::optional<ProjectSourceSet>& set) {
                     return json::Value(hash_project_sources(set));
                 });
         }},
        {"read_project_source",
         [](const BodyInput& input) -> CommandOutcome {
             return answer<SourceText>(
                 read_project_source(input.arguments.text("path"), input.arguments.text("name")),
                 [](const SourceText& source) {
                     json::Object object;
                     object.set("code", json::Value(source.code));
                     object.set("revision", json::Value(source.revision));
                     return json::Value(std::move(object));
                 });
         }},
        {"write_project_source",
         [&source_lock](const BodyInput& input) -> CommandOutcome {
             return answer<std::string>(
                 write_project_source(source_lock, input.arguments.text("path"), input.arguments.text("name"),
                                      input.arguments.text("code"), optional_text(input, "revision")),
                 [](const std::string& revision) { return json::Value(revision); });
         }},
        {"change_project_source",
         [&source_lock](const BodyInput& input) -> CommandOutcome {
             return answer_null(change_project_source(
                 source_lock, input.arguments.text("path"), input.arguments.text("name"),
                 input.arguments.text("revision"), optional_text(input, "newName")));
         }},
        {"create_ai_project_sources",
         [&source_lock](const BodyInput& input) -> CommandOutcome {
             auto files = new_sources(input);
             if (!files) {
                 return rejected(files.error());
             }
             return answer_null(create_ai_project_sources(source_lock, input.arguments.text("path"), *files));
         }},
    };
}

}  // namespace zarn::app::projects
