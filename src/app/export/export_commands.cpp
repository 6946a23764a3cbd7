#include "app/export/export_commands.hpp"

#include "app/export/diagnostic_export.hpp"
#include "app/export/diagnostic_inspection.hpp"
#include "app/export/submission_package.hpp"
#include "base/json/codec.hpp"

namespace zarn::app::exports {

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

}  // namespace

dispatch::CommandBodies export_command_bodies(std::mutex& exports) {
    return {
        {"export_diagnostic_bundle",
         dispatch::blocking_body([&exports](const BodyInput& input) -> CommandOutcome {
             auto request =
                 json::from_value<records::DiagnosticBundleExportRequest>(*input.arguments.find("request"));
             if (!request) {
                 return std::unexpected(json::Value(request.error().message));
             }
             const std::lock_guard lock(exports);
             return answer(export_diagnostic_bundle(*request, std::chrono::system_clock::now()));
         })},
        {"export_project_submission",
         dispatch::blocking_body([&exports](const BodyInput& input) -> CommandOutcome {
             auto request =
                 json::from_value<records::ProjectSubmissionExportRequest>(*input.arguments.find("request"));
             if (!request) {
                 return std::unexpected(json::Value(request.error().message));
             }
             const std::lock_guard lock(exports);
             return answer(export_project_submission(*request, std::chrono::system_clock::now()));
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
