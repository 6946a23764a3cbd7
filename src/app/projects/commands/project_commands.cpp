/*
 * Builds the table that maps project command names to the bodies that run them. A body reads its
 * arguments from the `BodyInput`, calls the function that does the work, and turns the `Result`
 * into a `CommandOutcome`: a JSON value, or the error's message as a JSON string. What outlives a
 * single call is held in locks and in the set of opened projects; the source lock, the AI store
 * lock and that set belong to the caller, the other locks to the table. Project roots are resolved
 * again on each call that needs them.
 */
#include "app/projects/commands/project_commands.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <span>

#include "app/projects/creation/project_creation.hpp"
#include "app/projects/explorer/file_manager.hpp"
#include "app/projects/history/project_history.hpp"
#include "app/projects/loading/project_load.hpp"
#include "app/projects/management/project_management.hpp"
#include "app/projects/roots/project_list.hpp"
#include "app/projects/roots/project_roots.hpp"
#include "app/projects/saving/project_save.hpp"
#include "app/projects/source_projects/source_project.hpp"
#include "base/json/codec.hpp"
#include "base/path_text/path_text.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;

namespace {

using dispatch::BodyInput;
using dispatch::CommandOutcome;

// An absent key, a null and a value of another kind all give no value, so `"board":5` counts as
// left out and is not an error. An empty string is still a value.
std::optional<std::string> optional_text(const BodyInput& input, std::string_view key) {
    const json::Value* value = input.arguments.find(key);
    return value != nullptr && value->kind() == json::Kind::string
               ? std::optional<std::string>(value->as_string())
               : std::nullopt;
}

// Keeps only the message of the error, so the page gets a bare JSON string and not an object with
// a code.
std::unexpected<json::Value> rejected(const Error& error) {
    return std::unexpected(json::Value(error.message));
}

// Runs `to_value` only on success. `T` cannot be deduced from a lambda or a function name passed
// for a `std::function`, so callers write it out, as in `answer<std::string>(...)`.
template <class T>
CommandOutcome answer(const Result<T>& result, const std::function<json::Value(const T&)>& to_value) {
    if (!result) {
        return rejected(result.error());
    }
    return to_value(*result);
}

// For commands that have nothing to tell: a default `json::Value` is null, and that null is the
// sign of success.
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
    // Only the first root receives new projects. With no root at all the command is refused before
    // anything is created.
    const std::vector<fs::path> roots = resolve_project_roots(input.context.paths.desktop_data_root());
    if (roots.empty()) {
        return std::unexpected(json::Value("No project directory configured"));
    }
    const Result<fs::path> data_root = input.context.paths.desktop_data_root();
    // Lets the creation ask whether a store still holds history for a document path, so that a new
    // project does not take over what a deleted one left. The tests show the effect: with a
    // checkpoint folder left behind for Foo, the next Foo is created as `Foo_1`. Without a data
    // root it answers false for every path. It borrows the local `data_root`, so it must not be
    // kept beyond this call.
    const KeptHistory kept_history = [&data_root](const fs::path& document) {
        return data_root && history::keeps_project_history(*data_root, document);
    };
    return answer<ProjectListEntry>(
        create_project_files(roots.front(), input.arguments.text("name"), input.arguments.text("board"),
                             optional_text(input, "boardPackageId"), optional_text(input, "templateId"),
                             kept_history),
        serialize_project_list_entry);
}

// Deletes the project, then what the stores keep for it: located before, as the path resolves while
// it exists, and after, as its bare text, the two ways the stores may have keyed it. Answers null, or
// the user's own files the project folder kept.
CommandOutcome delete_project_and_history(const BodyInput& input, std::span<const fs::path> roots) {
    const std::string& path = input.arguments.text("path");
    const Result<fs::path> data_root = input.context.paths.desktop_data_root();
    // Without a data root there are no stores to look in: the list stays empty and the project is
    // deleted all the same.
    std::vector<fs::path> history = data_root ? history::project_history_folders(*data_root, path)
                                              : std::vector<fs::path>();
    // An error from the delete returns here, before any of the folders collected above has been
    // touched.
    const Result<std::vector<fs::path>> deleted = delete_project(path, roots);
    if (!deleted) {
        return rejected(deleted.error());
    }
    // Adds the second lookup to the first. Nothing here drops a folder that both of them name.
    if (data_root) {
        std::ranges::move(history::project_history_folders(*data_root, path), std::back_inserter(history));
    }
    // The project is already gone at this point, so the error speaks of leftover history only, and
    // the list of kept files in `deleted` is not answered with it.
    if (const Result<void> removed = history::remove_project_history(std::move(history)); !removed) {
        return rejected(removed.error());
    }
    if (deleted->empty()) {
        return json::Value();
    }
    json::Array kept;
    for (const fs::path& file : *deleted) {
        kept.emplace_back(path_text::path_to_text(file));
    }
    return json::Value(std::move(kept));
}

// Renames the project and moves what every store keeps for it to the new path.
CommandOutcome rename_project_and_history(const BodyInput& input, std::span<const fs::path> roots,
                                          ai::AiStoreLock& ai_store_lock) {
    const std::string& path = input.arguments.text("path");
    // Settles the new path before anything moves, because the history move below needs both the
    // old and the new one. A plan that fails ends the command before the rename starts.
    const Result<ProjectRename> plan = plan_project_rename(path, input.arguments.text("newName"), roots);
    if (!plan) {
        return rejected(plan.error());
    }
    const Result<fs::path> desktop_data_root = input.context.paths.desktop_data_root();
    // The rename is handed over as a callback so that the history code decides when it happens,
    // between noting the move and refiling the stores; a run cut off in between can then be
    // finished later. Renaming first and calling the history code afterwards would lose that.
    // Without a data root only the project itself is renamed.
    const Result<fs::path> renamed =
        desktop_data_root
            ? history::rename_with_history(history::history_roots(*desktop_data_root, input.context.paths.data_root(),
                                                                  ai_store_lock),
                                           path, plan->new_path, [&plan] { return carry_out_project_rename(*plan); })
            : carry_out_project_rename(*plan);
    if (!renamed) {
        return rejected(renamed.error());
    }
    return json::Value(path_text::path_to_text(*renamed));
}

// For records that `json::to_value` can write. Project list entries go through
// `serialize_project_list_entry` instead.
template <class T>
CommandOutcome answer_record(const Result<T>& result) {
    return answer<T>(result, [](const T& record) { return json::to_value(record); });
}

json::Value entry_list(const std::vector<ProjectListEntry>& entries) {
    json::Array array;
    for (const ProjectListEntry& entry : entries) {
        array.push_back(serialize_project_list_entry(entry));
    }
    return json::Value(std::move(array));
}

// A null pointer becomes no value; otherwise the records are copied out of the input. An empty
// list therefore stays different from no list.
std::optional<std::vector<dispatch::BlockPackageInventoryInput>> block_packages(const BodyInput& input) {
    const auto* packages = input.arguments.optional_record<std::vector<dispatch::BlockPackageInventoryInput>>(
        "blockPackageInventory");
    return packages == nullptr ? std::nullopt : std::optional(*packages);
}

// The workspace arrives under a key that depends on the command: `blocklyXml` for `save_project`,
// `xml` for `save_project_as`. The optional fields keep "not sent" apart from "sent empty", so the
// saving code can tell the two apart.
ProjectContent project_content(const BodyInput& input, std::string_view workspace_key) {
    return ProjectContent{
        .workspace = input.arguments.text(workspace_key),
        .code = input.arguments.text("code"),
        .board = optional_text(input, "board"),
        .options = optional_text(input, "options"),
        .board_package_id = optional_text(input, "boardPackageId"),
        .build_target = optional_text(input, "buildTarget"),
        .block_packages = block_packages(input),
    };
}

// Resolved on each call and not stored in the table, so a body does not work from the roots as
// they were when the table was built.
std::vector<fs::path> project_roots(const BodyInput& input) {
    return resolve_project_roots(input.context.paths.desktop_data_root());
}

// What the bodies share: writes of project files are serialised with each other, so two saves of
// one project never interleave their files, and the save lock of sketch files.
struct ProjectCommandLocks {
    // Save, save as, rename and delete hold it until they return. A `std::mutex` cannot be locked
    // twice by one thread, so a body that holds it must not call another body that takes it.
    std::mutex project_writes;
    // Separate from `project_writes`, and not locked in this file but handed on to
    // `save_source_project`.
    SourceProjectSaveLock source_saves;
};

// Takes the lock by reference, so the caller has to keep it alive; the table's body does that
// through its shared pointer.
CommandOutcome save_source_project_body(SourceProjectSaveLock& lock, const BodyInput& input) {
    return answer_record(save_source_project(lock, input.arguments.text("path"),
                                             input.arguments.record<SourceDocument>("document"),
                                             optional_text(input, "expectedRevision")));
}

}  // namespace

dispatch::CommandBodies project_command_bodies(ProjectSourceLock& source_lock, OpenedProjects& opened,
                                               ai::AiStoreLock& ai_store_lock) {
    // The bodies that need these locks capture the pointer by value. The locks then live as long
    // as the last such body, and copies of the table still share one mutex. The mutex itself could
    // not be captured that way, as it can be neither copied nor moved.
    auto locks = std::make_shared<ProjectCommandLocks>();
    return {
        {"get_project_roots",
         [](const BodyInput& input) -> CommandOutcome {
             return text_list(root_texts(resolve_project_roots(input.context.paths.desktop_data_root())));
         }},
        {"set_project_roots",
         [](const BodyInput& input) -> CommandOutcome {
             std::vector<std::string> paths;
             // Relies on `paths` being there and holding strings by the time the body runs. Which
             // texts count as a folder is left to `set_project_roots`; the tests send `["  "]` and
             // get a rejection.
             for (const json::Value& path : input.arguments.find("paths")->as_array()) {
                 paths.push_back(path.as_string());
             }
             return answer_null(set_project_roots(input.context.paths.desktop_data_root(), paths));
         }},
        {"list_projects",
         [](const BodyInput& input) -> CommandOutcome {
             return entry_list(list_projects_in_roots(project_roots(input)));
         }},
        {"create_project", create_project},
        {"load_project",
         [&opened](const BodyInput& input) -> CommandOutcome {
             const std::string& path = input.arguments.text("path");
             const Result<LoadedProject> loaded = load_project(path);
             // Only a load that succeeded, of a path with a project document's extension, enters
             // the opened set. The state stores accept projects from that set even outside the
             // project folders, so adding whatever was loaded would let a `notes.txt` keep
             // checkpoints too.
             if (loaded && has_project_document_extension(fs::path(path))) {
                 opened.add(fs::path(path));
             }
             return answer_record(loaded);
         }},
        {"save_project",
         [locks](const BodyInput& input) -> CommandOutcome {
             const std::scoped_lock hold(locks->project_writes);
             return answer_null(
                 save_project(input.arguments.text("path"), project_content(input, "blocklyXml")));
         }},
        {"save_project_as",
         [locks, &source_lock, &opened](const BodyInput& input) -> CommandOutcome {
             // The order is `project_writes` first, then the source lock given to
             // `save_project_as`; a rename likewise holds it before the AI store lock comes into
             // use. Code that holds either of those must not wait for `project_writes`, or two
             // threads could block each other.
             const std::scoped_lock hold(locks->project_writes);
             const Result<ProjectListEntry> saved =
                 save_project_as(source_lock, input.arguments.text("targetPath"),
                                 project_content(input, "xml"), optional_text(input, "sourcePath"));
             // Uses the path in the saved entry and not the `targetPath` from the request, so the
             // set follows what the save reports.
             if (saved) {
                 opened.add(fs::path(saved->path));
             }
             return answer<ProjectListEntry>(saved, serialize_project_list_entry);
         }},
        {"rename_project",
         [locks, &ai_store_lock](const BodyInput& input) -> CommandOutcome {
             // Resolved before the lock is taken, so looking up the roots does not hold up other
             // project writes.
             const std::vector<fs::path> roots = project_roots(input);
             const std::scoped_lock hold(locks->project_writes);
             return rename_project_and_history(input, roots, ai_store_lock);
         }},
        {"delete_project",
         [locks](const BodyInput& input) -> CommandOutcome {
             const std::vector<fs::path> roots = project_roots(input);
             const std::scoped_lock hold(locks->project_writes);
             return delete_project_and_history(input, roots);
         }},
        {"list_community_examples",
         [](const BodyInput&) -> CommandOutcome {
             return entry_list(list_community_examples(examples_root()));
         }},
        {"get_community_examples_dir_cmd",
         [](const BodyInput&) -> CommandOutcome {
             return json::Value(path_text::path_to_text(examples_root()));
         }},
        {"show_in_folder",
         [](const BodyInput& input) -> CommandOutcome {
             return answer_null(show_in_folder(input.arguments.text("path")));
         }},
        {"open_path_in_explorer",
         [](const BodyInput& input) -> CommandOutcome {
             return answer_null(open_path_in_explorer(input.arguments.text("path")));
         }},
        {"open_source_project",
         [](const BodyInput& input) -> CommandOutcome {
             return answer_record(open_source_project(input.arguments.text("path")));
         }},
        {"save_source_project",
         [locks](const BodyInput& input) -> CommandOutcome {
             return save_source_project_body(locks->source_saves, input);
         }},
        {"list_project_sources",
         [&source_lock](const BodyInput& input) -> CommandOutcome {
             // A successful read has three possible answers: null when there is no source set,
             // `[]` for a set without files, and otherwise the names in the set's own order, such
             // as `["src/a.cpp","src/b.h"]`.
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
             // The path may be null or left out; the reader is then given no path at all, and that
             // is not an error here.
             const std::optional<std::string> path = optional_text(input, "path");
             return answer<std::optional<ProjectSourceSet>>(
                 read_project_sources_gated(
                     source_lock, path ? std::optional<fs::path>(*path) : std::optional<fs::path>()),
                 [](const std::optional<ProjectSourceSet>& set) {
                     // The optional itself is hashed, so having no source set still gives an
                     // identity to compare, where `list_project_sources` would answer null.
                     return json::Value(hash_project_sources(set));
                 });
         }},
        {"read_project_source",
         [](const BodyInput& input) -> CommandOutcome {
             return answer_record(
                 read_project_source(input.arguments.text("path"), input.arguments.text("name")));
         }},
        {"write_project_source",
         [&source_lock](const BodyInput& input) -> CommandOutcome {
             // Answers a revision that the page can send with its next change to the file. In the
             // tests a new file is written without `revision`, and the answer is the SHA-256 of
             // its text.
             return answer<std::string>(
                 write_project_source(source_lock, input.arguments.text("path"), input.arguments.text("name"),
                                      input.arguments.text("code"), optional_text(input, "revision")),
                 [](const std::string& revision) { return json::Value(revision); });
         }},
        {"change_project_source",
         [&source_lock](const BodyInput& input) -> CommandOutcome {
             // `revision` is required here and `newName` is not. With a new name the file moves,
             // as `src/a.cpp` becomes `src/c.cpp` in the tests.
             return answer_null(change_project_source(
                 source_lock, input.arguments.text("path"), input.arguments.text("name"),
                 input.arguments.text("revision"), optional_text(input, "newName")));
         }},
        {"create_ai_project_sources",
         [&source_lock](const BodyInput& input) -> CommandOutcome {
             // `files` is a list of name and text pairs, such as `[["src/b.h","int b;"]]`.
             return answer_null(create_ai_project_sources(
                 source_lock, input.arguments.text("path"),
                 input.arguments.record<std::vector<dispatch::NewSource>>("files")));
         }},
    };
}

}  // namespace zarn::app::projects
