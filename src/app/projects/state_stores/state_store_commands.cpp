#include "app/projects/state_stores/state_store_commands.hpp"

#include "app/projects/state_stores/checkpoint_store.hpp"
#include "app/projects/state_stores/project_storage.hpp"
#include "base/json/codec.hpp"

namespace zarn::app::projects::state_stores {

namespace fs = std::filesystem;

namespace {

using dispatch::BodyInput;
using dispatch::CommandOutcome;

Result<fs::path> store_root(const BodyInput& input, std::string_view folder) {
    return ZARN_TRY(input.context.paths.desktop_data_root()) / folder;
}

// Runs `body` on the store root; a failing root or body answers its bare error text.
template <class Body>
CommandOutcome in_store(const BodyInput& input, std::string_view folder, Body body) {
    const Result<fs::path> root = store_root(input, folder);
    if (!root) {
        return std::unexpected(json::Value(root.error().message));
    }
    auto result = body(*root);
    if (!result) {
        return std::unexpected(json::Value(result.error().message));
    }
    if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
        return json::Value();
    } else {
        return json::to_value(*result);
    }
}

CommandOutcome create_checkpoint(const BodyInput& input) {
    return in_store(
        input, k_project_checkpoints_folder, [&](const fs::path& root) -> Result<ProjectCheckpointSummary> {
            const auto checkpoint =
                json::from_value<CreateProjectCheckpointInput>(*input.arguments.find("input"));
            if (!checkpoint) {
                return std::unexpected(checkpoint.error());
            }
            return create_project_checkpoint_file(root, *checkpoint, std::chrono::system_clock::now());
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

CommandOutcome discard_drafts(const BodyInput& input) {
    return in_store(input, k_recovery_drafts_folder, [&](const fs::path& root) {
        return discard_project_recovery_drafts_dir(root, input.arguments.text("projectPath"));
    });
}

}  // namespace

const dispatch::CommandBodies& state_store_command_bodies() {
    static const dispatch::CommandBodies bodies{
        {"create_project_checkpoint", create_checkpoint},    {"list_project_checkpoints", list_checkpoints},
        {"load_project_checkpoint", load_checkpoint},        {"delete_project_checkpoint", delete_checkpoint},
        {"discard_project_recovery_drafts", discard_drafts},
    };
    return bodies;
}

}  // namespace zarn::app::projects::state_stores
