/*
 * Connects the compile commands to their handlers and translates between JSON arguments and typed
 * results. A sketch compile is assembled into a request, checked, given its project's sources and
 * passed to the shared compile run, which can send the answer before its records are written. The
 * two observation commands work on what such a run left in the recognition snapshots, found by the
 * normalized run id: the resources have to be observed before the digests of their sources can be
 * asked for. Failures leave each body as a JSON text in the error side of the outcome.
 */
#include "app/compile/compile_command/compile_command.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/compile/compile_command/candidate_compile.hpp"
#include "app/compile/compile_command/recipe_observation_command.hpp"
#include "app/observation/compiler_resources/compiler_capture.hpp"
#include "engine/native_relink/qualification_token.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"
#include "engine/processes/foreground_builds.hpp"

namespace zarn::app::compile {
namespace {

// A missing key gives no value, but a key with empty text gives an empty string. Checks such as
// the one on projectId rely on that difference.
std::optional<std::string> optional_text(const dispatch::Arguments& arguments, std::string_view key) {
    const json::Value* value = arguments.find(key);
    return value != nullptr ? std::optional<std::string>(value->as_string()) : std::nullopt;
}

// Keeps "not given" apart from false; where the default is applied is left to the code that reads
// the request.
std::optional<bool> optional_flag(const dispatch::Arguments& arguments, std::string_view key) {
    const json::Value* value = arguments.find(key);
    return value != nullptr ? std::optional<bool>(value->as_bool()) : std::nullopt;
}

// A body's outcome from a result text, as the page reads it.
dispatch::CommandOutcome text_outcome(Result<std::string> result) {
    // Both sides carry a JSON string: the result text on success and the bare message on failure.
    if (!result) {
        return std::unexpected(json::Value{std::move(result.error().message)});
    }
    return json::Value{std::move(*result)};
}

// Errors found here, before the run starts, are only returned and never reach `ready`, which is
// passed on to run_compile_request. The caller therefore has to use the return value too.
Result<std::string> compile_sketch(dispatch::CommandContext& context, CompileServices& services,
                                   projects::ProjectSourceLock& sources, const dispatch::Arguments& arguments,
                                   const CompileResultReady& ready) {
    CompileRequestBody request{
        .code = arguments.text("code"),
        .board = engine::fqbn::decode_requested_board(arguments.text("fqbn")),
        .board_package_id = optional_text(arguments, "boardPackageId"),
        .run_id = optional_text(arguments, "runId"),
        .workspace_fingerprint = optional_text(arguments, "workspaceFingerprint"),
        .source_map_json = optional_text(arguments, "sourceMapJson"),
        .qualification_decision = {},
        .silent = optional_flag(arguments, "silent"),
        .qualification = optional_flag(arguments, "qualification"),
        .cancel = {},
        .expected_core_version = std::nullopt,
        .extra_library_folder = std::nullopt,
    };
    // Comes before any project file is read, so a refused qualification costs no disk work. The
    // flag counts as false when it is absent, and the token from the request is checked along with
    // the engine's own.
    request.qualification_decision = ZARN_TRY(validate_forge_qualification_request(
        request.qualification.value_or(false), optional_text(arguments, "qualificationToken"),
        optional_text(arguments, "qualificationOperation"), optional_text(arguments, "qualificationProfile"),
        engine::native_relink::qualification_token()));

    const std::optional<std::string> project_id = optional_text(arguments, "projectId");
    // Leaving the id out is fine, but an id that is present must not be empty. The limit counts
    // bytes, so non-ASCII characters use up more than one each.
    if (project_id && (project_id->empty() || project_id->size() > k_max_build_project_identity_bytes)) {
        return fail(std::string(k_invalid_build_project_identity));
    }
    const std::optional<std::string> project_path = optional_text(arguments, "projectPath");
    // The lock object is shared by the commands that read project sources. Without a project path
    // the call gets an empty optional, and the compile scope below stays null if no source set
    // comes back.
    std::optional<projects::ProjectSourceSet> project_sources = ZARN_TRY(projects::read_project_sources_gated(
        sources, project_path ? std::optional<std::filesystem::path>(*project_path) : std::nullopt));
    engine::pipeline::SharedCompileScope compile_scope;
    if (project_sources) {
        // Shared and const, so that copies of the build scope can refer to the same sources
        // without one of them changing the set.
        compile_scope = std::make_shared<const engine::pipeline::CompileScope>(std::move(*project_sources));
    }
    const engine::pipeline::BuildScope scope =
        engine::pipeline::with_project_scope({}, std::move(compile_scope), project_id);
    return run_compile_request(context, services, scope, request, ready);
}

// The compiler's own view of the build the run compiled; a run is observed at most once.
Result<json::Value> observe_compiled_resources(dispatch::CommandContext& context, CompileServices& services,
                                               const dispatch::Arguments& arguments) {
    // Uses the same normal form under which the snapshot was stored, so braces or capitals in the
    // request do not matter. An id that cannot be normalized is looked up as given and gets the
    // store's own error.
    const std::string& asked = arguments.text("runId");
    const std::string run_id = engine::processes::normalize_build_run_id(asked).value_or(asked);
    const observation::RecognitionSnapshot snapshot = ZARN_TRY(services.recognition_snapshots().take(run_id));
    json::Value document =
        ZARN_TRY(observation::capture_compiler_resources(snapshot, ZARN_TRY(context.paths.temp_root())));
    std::vector<std::string> sources;
    // Relies on the document having a "sources" array whose entries each have a text "path"; the
    // lookups are dereferenced without a test.
    for (const json::Value& source : document.as_object().find("sources")->as_array()) {
        sources.push_back(source.as_object().find("path")->as_string());
    }
    // Registered only after the capture succeeded. It ties the source paths and the build folder
    // to the run id that digest_observed_sources asks for later.
    services.recognition_snapshots().observed(run_id, snapshot.build_dir, std::move(sources));
    return document;
}

// What the files of a run's observation hold now.
Result<json::Value> digest_observed_sources(CompileServices& services, const dispatch::Arguments& arguments) {
    // Normalizes in the same way as the observation, so any spelling of the id that worked there
    // works here.
    const std::string& asked = arguments.text("runId");
    return services.recognition_snapshots().current_digests(
        engine::processes::normalize_build_run_id(asked).value_or(asked));
}

}  // namespace

// The bodies keep references to the services and the source lock, so both must outlive the
// returned table. The sketch and candidate bodies share one source lock.
dispatch::CommandBodies compile_command_bodies(CompileServices& services,
                                               projects::ProjectSourceLock& sources) {
    return {
        {"compile_sketch",
         dispatch::blocking_body([&services, &sources](const dispatch::BodyInput& input) -> dispatch::CommandOutcome {
             // The user's answer goes out once the result is known; the compile's records follow it.
             const CompileResultReady ready = [&input](const Result<std::string>& result) {
                 // The answer callback may be unset; then the outcome returned below is the only
                 // way the result reaches the page.
                 if (input.answer) {
                     input.answer(text_outcome(result));
                 }
             };
             // Returns the same result again after the records are done, which also covers the
             // early errors that never reached `ready`.
             return text_outcome(compile_sketch(input.context, services, sources, input.arguments, ready));
         })},
        {"compile_ai_candidate",
         dispatch::blocking_body([&services, &sources](const dispatch::BodyInput& input) -> dispatch::CommandOutcome {
             return text_outcome(compile_ai_candidate(input.context, services, sources, input.arguments));
         })},
        {"observe_forge_recipe_capability", dispatch::blocking_body(observe_forge_recipe_capability)},
        {"observe_compiled_resources",
         dispatch::blocking_body([&services](const dispatch::BodyInput& input) -> dispatch::CommandOutcome {
             auto document = observe_compiled_resources(input.context, services, input.arguments);
             if (!document) {
                 return std::unexpected(json::Value{std::move(document.error().message)});
             }
             // Returned as a JSON document and not as text, unlike the two compile commands, whose
             // results are JSON already written into a string.
             return std::move(*document);
         })},
        {"digest_observed_sources",
         dispatch::blocking_body([&services](const dispatch::BodyInput& input) -> dispatch::CommandOutcome {
             auto digests = digest_observed_sources(services, input.arguments);
             if (!digests) {
                 return std::unexpected(json::Value{std::move(digests.error().message)});
             }
             return std::move(*digests);
         })}};
}

}  // namespace zarn::app::compile
