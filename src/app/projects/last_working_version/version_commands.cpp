#include "app/projects/last_working_version/version_commands.hpp"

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
        return found ? json::to_value(found->record) : json::Value();
    });
}

CommandOutcome delete_version(const BodyInput& input) {
    return in_version_store(input, [](const fs::path& root, std::string_view project) -> Result<json::Value> {
        ZARN_TRY(delete_last_working_versions(root, project));
        return json::Value();
    });
}

}  // namespace

dispatch::CommandBodies last_working_version_command_bodies() {
    return {
        {"get_last_working_version", get_version},
        {"delete_last_working_version", delete_version},
    };
}

}  // namespace zarn::app::projects::last_working_version
