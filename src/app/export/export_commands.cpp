#include "app/export/export_commands.hpp"

#include "app/export/diagnostic_export.hpp"
#include "app/export/diagnostic_inspection.hpp"
#include "app/export/submission_package.hpp"
#include "app/ai/ai_commands.hpp"
#include "app/ai/ai_store.hpp"
#include "app/projects/roots/project_roots.hpp"
#include "base/json/codec.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::exports {

namespace disk = platform::fs::disk;

namespace {

using dispatch::BodyInput;
using dispatch::CommandOutcome;

template <class T>
CommandOutcome answer(Result<T> result) {
    if (!result) {
        return std::unexpected(json::Value(result.error().message));
    }
    return json::to_value(*result);
}

// A bundle holds the project's files and the program's own records, logs and build folders; the
// program's keys and AI store never, and every AI key it holds is masked wherever it appears.
BundleSources bundle_sources(const dispatch::ApplicationPaths& paths, const dispatch::EnvironmentLookup& environment) {
    BundleSources sources;
    sources.allowed = projects::resolve_project_roots(paths.desktop_data_root());
    for (const dispatch::PathResolver& root : {paths.desktop_data_root, paths.data_root, paths.temp_root}) {
        if (const Result<std::filesystem::path> folder = root(); folder) {
            sources.allowed.push_back(*folder);
        }
    }
    if (const Result<std::filesystem::path> keys = paths.secrets_folder(); keys) {
        sources.withheld.push_back(*keys);
    }
    if (const Result<std::filesystem::path> data = paths.data_root(); data) {
        sources.withheld.push_back(ai::ai_assistant_store_dir(*data));
    }
    sources.secrets = ai::held_ai_secrets(paths, environment);
    return sources;
}

// The optional `language` argument: the interface language of the person the export is for.
InterfaceLanguage reader_of(const BodyInput& input) {
    return interface_language(input.arguments.find("language") ? input.arguments.text("language") : "");
}

}  // namespace

dispatch::CommandBodies export_command_bodies(std::mutex& exports) {
    return {
        {"export_diagnostic_bundle",
         dispatch::blocking_body([&exports](const BodyInput& input) -> CommandOutcome {
             const auto& request = input.arguments.record<records::DiagnosticBundleExportRequest>("request");
             const std::lock_guard lock(exports);
             return answer(export_diagnostic_bundle(
                 request, bundle_sources(input.context.paths, input.context.environment),
                 disk::wall_now(), reader_of(input)));
         })},
        {"export_project_submission",
         dispatch::blocking_body([&exports](const BodyInput& input) -> CommandOutcome {
             const auto& request = input.arguments.record<records::ProjectSubmissionExportRequest>("request");
             const std::lock_guard lock(exports);
             return answer(export_project_submission(
                 request, disk::wall_now(), reader_of(input),
                 ai::held_ai_secrets(input.context.paths, input.context.environment)));
         })},
        {"inspect_project_submission", dispatch::blocking_body([&exports](const BodyInput& input) {
             const std::lock_guard lock(exports);
             return answer(inspect_project_submission(input.arguments.text("path")));
         })},
        {"inspect_diagnostic_bundle", dispatch::blocking_body([&exports](const BodyInput& input) {
             const std::lock_guard lock(exports);
             return answer(inspect_diagnostic_bundle(input.arguments.text("path")));
         })},
    };
}

}  // namespace zarn::app::exports
