/*
 * Binds the checkpoint, recovery draft and disk baseline commands to the functions that do the
 * work on disk. A call first meets the path check that the table builder wraps around each body.
 * The body then resolves its store folder below the desktop data root, takes its arguments out of
 * the JSON and passes them to a store function, whose Result becomes the answer. Errors leave as
 * plain JSON strings holding the message. Creating a checkpoint and saving a draft each hold their
 * own mutex from StateStoreWrites, which the caller owns.
 */
#include "app/projects/state_stores/state_store_commands.hpp"

#include "app/projects/document/project_document.hpp"
#include "app/projects/management/project_placement.hpp"
#include "app/projects/roots/project_roots.hpp"

#include "app/projects/state_stores/checkpoint_store.hpp"
#include "app/projects/state_stores/disk_baseline.hpp"
#include "app/projects/state_stores/project_storage.hpp"
#include "app/projects/state_stores/recovery_draft_store.hpp"
#include "base/json/codec.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::projects::state_stores {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

using dispatch::BodyInput;
using dispatch::CommandOutcome;

// The data root is asked for on each call, so nothing here goes stale when it changes. If it
// fails, ZARN_TRY returns that error before the folder name is appended.
Result<fs::path> store_root(const BodyInput& input, std::string_view folder) {
    return ZARN_TRY(input.context.paths.desktop_data_root()) / folder;
}

// A failure becomes a JSON string with only the message, a Result<void> becomes JSON null, and any
// other value goes through json::to_value.
template <class T>
CommandOutcome answer(const Result<T>& result) {
    if (!result) {
        return std::unexpected(json::Value(result.error().message));
    }
    // The choice must be made at compile time: dereferencing a Result<void> yields nothing that
    // to_value could take, so that branch may not be instantiated for it.
    if constexpr (std::is_void_v<T>) {
        return json::Value();
    } else {
        return json::to_value(*result);
    }
}

// The stores keep records of project files in the project folders, the places renames and deletes of
// projects may reach, and of the documents the user opened elsewhere: any other path would let a page
// key records by, or learn the digest, size and time of, any file on the disk. A blank path is left to
// the stores' own "required" check.
Result<void> check_project_file(const BodyInput& input, const OpenedProjects& opened,
                                std::string_view project_path) {
    // Only this check sees the trimmed text; the bodies read the argument as it was sent. The
    // stores therefore have to accept padding too, as in "  /w/Blink.zarn ".
    const std::string_view trimmed = text::trim_white_space(project_path);
    if (trimmed.empty() || opened.contains(fs::path(trimmed))) {
        return {};
    }
    // The roots are resolved after the early return, so blank paths and opened documents pass even
    // when no project folder is known.
    const std::vector<fs::path> roots = resolve_project_roots(input.context.paths.desktop_data_root());
    const std::optional<fs::path> placed = placed_inside_roots(fs::path(trimmed), roots);
    // Being placed below a root is not enough, because a link there may lead out:
    // work/Leak/Leak.zarn pointing at elsewhere/Blink.zarn is refused by the second test. The
    // extension alone suffices for a document, so a project whose file does not exist yet, or no
    // longer, still reaches its records. Without the extension the path must be an existing
    // folder.
    if (!placed || !leads_inside_roots(*placed, roots) ||
        !(has_project_document_extension(*placed) || disk::is_folder(*placed))) {
        return fail("Project path is not a project in the project folders: {}", trimmed);
    }
    return {};
}

// The project path of a call: the argument "projectPath" or the member of its record "input".
std::string_view project_path_of(const BodyInput& input) {
    const json::Value* record = input.arguments.find("input");
    const json::Value* path = record != nullptr && record->kind() == json::Kind::object
                                  ? record->as_object().find("projectPath")
                                  : input.arguments.find("projectPath");
    // A missing path or one that is not a string becomes an empty view, which check_project_file
    // treats as blank.
    return path != nullptr && path->kind() == json::Kind::string ? std::string_view(path->as_string())
                                                                 : std::string_view();
}

// Runs `body` on the store root; a failing root or body answers its bare error text.
template <class Body>
CommandOutcome in_store(const BodyInput& input, std::string_view folder, Body body) {
    // The root comes before the body, so when the data root fails and the project path is blank as
    // well, the caller hears about the data root.
    const Result<fs::path> root = store_root(input, folder);
    if (!root) {
        return std::unexpected(json::Value(root.error().message));
    }
    return answer(body(*root));
}

// An absent key, a JSON null and a value of another kind all give nullopt.
std::optional<std::string> optional_text(const BodyInput& input, std::string_view key) {
    const json::Value* value = input.arguments.find(key);
    return value != nullptr && value->kind() == json::Kind::string ? std::optional(value->as_string())
                                                                   : std::nullopt;
}

CommandOutcome create_checkpoint(StateStoreWrites& writes, const BodyInput& input) {
    return in_store(
        input, k_project_checkpoints_folder, [&](const fs::path& root) -> Result<ProjectCheckpointSummary> {
            const auto& checkpoint = input.arguments.record<CreateProjectCheckpointInput>("input");
            // The lock is held until the store function has returned. The clock is read as an
            // argument of that call, so of two waiting creations the one that writes first also
            // reads its time first.
            const std::scoped_lock lock(writes.checkpoints);
            return create_project_checkpoint_file(root, checkpoint, disk::wall_now());
        });
}

CommandOutcome list_checkpoints(const BodyInput& input) {
    return in_store(input, k_project_checkpoints_folder, [&](const fs::path& root) {
        return list_project_checkpoints_for_project(root, input.arguments.text("projectPath"));
    });
}

CommandOutcome load_checkpoint(const BodyInput& input) {
    return in_store(input, k_project_checkpoints_folder, [&](const fs::path& root) {
        return load_project_checkpoint_file(root, input.arguments.text("projectPath"),
                                            input.arguments.text("checkpointId"));
    });
}

CommandOutcome delete_checkpoint(const BodyInput& input) {
    return in_store(input, k_project_checkpoints_folder, [&](const fs::path& root) {
        return delete_project_checkpoint_file(root, input.arguments.text("projectPath"),
                                              input.arguments.text("checkpointId"));
    });
}

CommandOutcome save_draft(StateStoreWrites& writes, const BodyInput& input) {
    return in_store(input, k_recovery_drafts_folder,
                    [&](const fs::path& root) -> Result<RecoveryDraftSummary> {
                        const auto& draft = input.arguments.record<SaveRecoveryDraftInput>("input");
                        // Drafts have a mutex of their own, so a large checkpoint being written
                        // does not hold up a draft.
                        const std::scoped_lock lock(writes.drafts);
                        return save_recovery_draft_file(root, draft, disk::wall_now());
                    });
}

CommandOutcome list_drafts(const BodyInput& input) {
    return in_store(input, k_recovery_drafts_folder, [&](const fs::path& root) {
        return list_recovery_drafts_for_project(root, input.arguments.text("projectPath"));
    });
}

CommandOutcome load_draft(const BodyInput& input) {
    return in_store(input, k_recovery_drafts_folder, [&](const fs::path& root) {
        return load_recovery_draft_file(root, input.arguments.text("projectPath"),
                                        input.arguments.text("draftId"));
    });
}

CommandOutcome delete_draft(const BodyInput& input) {
    return in_store(input, k_recovery_drafts_folder, [&](const fs::path& root) {
        return delete_recovery_draft_file(root, input.arguments.text("projectPath"),
                                          input.arguments.text("draftId"));
    });
}

CommandOutcome discard_drafts(const BodyInput& input) {
    return in_store(input, k_recovery_drafts_folder, [&](const fs::path& root) {
        return discard_project_recovery_drafts_dir(root, input.arguments.text("projectPath"));
    });
}

// This works on the project file itself and needs no store folder, hence no in_store.
CommandOutcome recovery_baseline(const BodyInput& input) {
    return answer(compute_project_disk_baseline(input.arguments.text("projectPath"),
                                                optional_text(input, "projectId")));
}

}  // namespace

dispatch::CommandBodies state_store_command_bodies(StateStoreWrites& writes, const OpenedProjects& opened) {
    dispatch::CommandBodies bodies{
        {"create_project_checkpoint",
         [&writes](const BodyInput& input) { return create_checkpoint(writes, input); }},
        {"list_project_checkpoints", list_checkpoints},
        {"load_project_checkpoint", load_checkpoint},
        {"delete_project_checkpoint", delete_checkpoint},
        {"save_recovery_draft", [&writes](const BodyInput& input) { return save_draft(writes, input); }},
        {"list_recovery_drafts", list_drafts},
        {"load_recovery_draft", load_draft},
        {"delete_recovery_draft", delete_draft},
        {"discard_project_recovery_drafts", discard_drafts},
        {"get_project_recovery_baseline", recovery_baseline},
    };
    // Wrapping in a loop gives each entry the path check, including one added to the table later.
    for (auto& [name, body] : bodies) {
        // The capture moves the old body into the new closure before the assignment replaces it.
        // `opened` is held by reference, so documents opened after the table was built count as
        // well.
        body = [body = std::move(body), &opened](const BodyInput& input) -> CommandOutcome {
            if (const Result<void> checked = check_project_file(input, opened, project_path_of(input));
                !checked) {
                return std::unexpected(json::Value(checked.error().message));
            }
            return body(input);
        };
    }
    return bodies;
}

}  // namespace zarn::app::projects::state_stores
