/*
 * Answers the commands that read, delete and restore from a project's last working version. The
 * three handlers go through one helper, which finds the store below the desktop data root, takes
 * the project path from the arguments and turns a failure into a JSON string. The handlers
 * therefore hold just the call into the store and the shape of the answer.
 */
#include "app/projects/last_working_version/version_commands.hpp"

#include "app/projects/last_working_version/dependency_restore.hpp"
#include "app/projects/last_working_version/version_reader.hpp"
#include "app/projects/last_working_version/version_store.hpp"
#include "base/json/codec.hpp"

namespace zarn::app::projects::last_working_version {
namespace fs = std::filesystem;

namespace {

using dispatch::BodyInput;
using dispatch::CommandOutcome;

// Runs `body` on the store root and the project path; a failure answers its bare text.
template <class Body>
CommandOutcome in_version_store(const BodyInput& input, Body body) {
    // Without a desktop data root there is no store to look in, so the command fails here and
    // `body` isn't run.
    const auto data_root = input.context.paths.desktop_data_root();
    if (!data_root) {
        return std::unexpected(json::Value(data_root.error().message));
    }
    auto answer = body(*data_root / k_last_working_version_folder, input.arguments.text("projectPath"));
    if (!answer) {
        return std::unexpected(json::Value(answer.error().message));
    }
    return std::move(*answer);
}

CommandOutcome get_version(const BodyInput& input) {
    return in_version_store(input, [](const fs::path& root, std::string_view project) -> Result<json::Value> {
        const auto found = ZARN_TRY(read_last_working_version_metadata(root, project));
        // Having no usable version is an ordinary answer, JSON null, and not an error.
        return found ? json::to_value(found->record) : json::Value();
    });
}

CommandOutcome delete_version(const BodyInput& input) {
    return in_version_store(input, [](const fs::path& root, std::string_view project) -> Result<json::Value> {
        // Deleting where nothing is stored succeeds as well, so the answer is the same null in
        // both cases.
        ZARN_TRY(delete_last_working_versions(root, project));
        return json::Value();
    });
}

// The library folders a dependency restore may replace: the data root's libraries and board package
// libraries, and the desktop data root's board folders when it resolves.
Result<std::vector<fs::path>> managed_library_roots(const dispatch::CommandContext& context) {
    // This root is required and its failure ends the command, whereas a desktop root that can't be
    // resolved just leaves its board folder out of the list.
    const fs::path data_root = ZARN_TRY(context.paths.data_root());
    std::vector<fs::path> roots{data_root / "libraries", data_root / "board-package-libraries"};
    if (const auto desktop = context.paths.desktop_data_root()) {
        roots.push_back(*desktop / "Zarn" / "boards");
    }
    return roots;
}

CommandOutcome restore_dependencies(const BodyInput& input) {
    return in_version_store(input,
                            [&](const fs::path& root, std::string_view project) -> Result<json::Value> {
                                // The roots are worked out before the restore starts, so a failure
                                // here changes nothing on disk. The lambda may hold `input` by
                                // reference because it runs before in_version_store returns.
                                const auto roots = ZARN_TRY(managed_library_roots(input.context));
                                return dependency_restore_json(ZARN_TRY(restore_last_working_dependencies(
                                    root, roots, project, input.arguments.text("currentCoreVersion"))));
                            });
}

}  // namespace

dispatch::CommandBodies last_working_version_command_bodies() {
    return {
        {"get_last_working_version", get_version},
        {"delete_last_working_version", delete_version},
        {"restore_last_working_dependencies", restore_dependencies},
    };
}

}  // namespace zarn::app::projects::last_working_version
