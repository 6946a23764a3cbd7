/*
 * Turns the JSON arguments of the upload commands into an UploadRequest and runs it within the
 * scope of a project. upload_sketch and observe_upload_preparation both read the project sources
 * through the gated reader, build the common fields with request_from, add their own settings and
 * hand over to run_in_project_scope. Refusals and run errors go back as JSON text through reject
 * and answer. The bodies share the application states passed in at registration, and cancel_upload
 * works on the upload state of its own call context instead.
 */
#include "app/upload/upload_commands/upload_commands.hpp"

#include "app/upload/upload_run/upload_request.hpp"
#include "base/json/codec.hpp"
#include "engine/native_relink/qualification_token.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"
#include "engine/processes/upload_session.hpp"

namespace zarn::app::upload {

namespace {

using dispatch::BodyInput;
using dispatch::CommandOutcome;

// Counted in bytes: an identity of 4096 bytes is accepted, one of 4097 is refused.
constexpr std::size_t k_longest_project_identity = 4096;

CommandOutcome reject(std::string_view text) {
    return std::unexpected(json::Value{text});
}

CommandOutcome answer(Result<std::string> result) {
    if (!result) {
        return reject(result.error().message);
    }
    return json::Value{std::move(*result)};
}

// A missing key and a value of another kind give the same empty result, so a number sent where
// text belongs is treated as absent rather than reported.
std::optional<std::string> optional_text(const BodyInput& input, std::string_view key) {
    const json::Value* value = input.arguments.find(key);
    return value != nullptr && value->kind() == json::Kind::string
               ? std::optional<std::string>(value->as_string())
               : std::nullopt;
}

std::optional<bool> optional_flag(const BodyInput& input, std::string_view key) {
    const json::Value* value = input.arguments.find(key);
    return value != nullptr && value->kind() == json::Kind::boolean ? std::optional<bool>(value->as_bool())
                                                                    : std::nullopt;
}

std::optional<std::filesystem::path> optional_path(const BodyInput& input, std::string_view key) {
    auto text = optional_text(input, key);
    return text ? std::optional<std::filesystem::path>(std::move(*text)) : std::nullopt;
}

// Fills just the fields both upload commands share; each caller sets the rest afterwards. An
// absent port becomes an empty string, while the package id and the fingerprint stay
// distinguishable as absent.
UploadRequest request_from(const BodyInput& input) {
    return UploadRequest{
        .code = input.arguments.text("code"),
        .fqbn = input.arguments.text("fqbn"),
        .run_id = input.arguments.text("runId"),
        .port = optional_text(input, "port").value_or(""),
        .board_package_id = optional_text(input, "boardPackageId"),
        .workspace_fingerprint = optional_text(input, "workspaceFingerprint"),
    };
}

// The project's sources, shared read-only with the compiles, and its identity, around the upload.
Result<std::string> run_in_project_scope(const UploadServices& services, const UploadRequest& request,
                                         std::optional<projects::ProjectSourceSet> sources,
                                         std::optional<std::string> project_id) {
    // Without sources the compile scope keeps its default state. With them, the set is moved into
    // a shared const object, so the compiles can hold it without copying and cannot change it.
    engine::pipeline::SharedCompileScope compile_scope;
    if (sources) {
        compile_scope = std::make_shared<const engine::pipeline::CompileScope>(std::move(*sources));
    }
    const engine::pipeline::BuildScope scope =
        engine::pipeline::with_project_scope({}, std::move(compile_scope), std::move(project_id));
    return run_upload_request(services, request, scope);
}

CommandOutcome upload_sketch(const UploadCommandStates& states, const BodyInput& input) {
    auto project_id = optional_text(input, "projectId");
    // An absent identity is allowed, but one that is present must not be empty. This runs before
    // the sources are read, so a bad request costs no file access.
    if (project_id && (project_id->empty() || project_id->size() > k_longest_project_identity)) {
        return reject(k_invalid_project_identity_text);
    }
    auto sources =
        projects::read_project_sources_gated(states.project_sources, optional_path(input, "projectPath"));
    if (!sources) {
        return reject(sources.error().message);
    }
    // The hash is taken from the very set that is later compiled, so the files that were compared
    // are the files that get built. When the caller sends no expected identity, the comparison is
    // skipped.
    if (const auto expected = optional_text(input, "expectedMemberIdentity");
        expected && projects::hash_project_sources(*sources) != *expected) {
        return reject(k_member_identity_changed_text);
    }
    UploadRequest request = request_from(input);
    request.source_map_json = optional_text(input, "sourceMapJson");
    request.probe_memory = optional_flag(input, "probeMemory");
    // An absent structuredResult collapses to false here, whereas probeMemory above keeps absent
    // apart from an explicit false.
    request.structured_result = optional_flag(input, "structuredResult").value_or(false);
    // A project with extra source files gets no last working version from an upload.
    if (const auto* capture =
            input.arguments.optional_record<records::LastWorkingVersionCapture>("lastWorkingVersion");
        capture != nullptr && (!*sources || (*sources)->empty())) {
        request.last_working_version = *capture;
    }
    // The sources are moved away here, so the identity comparison and the emptiness test above
    // have to come first.
    return answer(run_in_project_scope(
        {input.context, states.serial_operation, states.named_ports, states.compile_services}, request,
        std::move(*sources), std::move(project_id)));
}

CommandOutcome observe_upload_preparation(const UploadCommandStates& states, const BodyInput& input) {
    // The token is checked before the sources are read or a request is built, so a mismatch ends
    // the command with no project access.
    if (!engine::native_relink::qualification_token_matches(input.arguments.text("qualificationToken"),
                                                            states.qualification_token)) {
        return reject(k_qualification_unavailable_text);
    }
    auto sources =
        projects::read_project_sources_gated(states.project_sources, optional_path(input, "projectPath"));
    if (!sources) {
        return reject(sources.error().message);
    }
    UploadRequest request = request_from(input);
    // Set after request_from, which leaves both fields alone. The memory probe is turned off
    // explicitly rather than left absent, and the arguments have no say in either setting.
    request.preparation_only = true;
    request.probe_memory = false;
    return answer(run_in_project_scope(
        {input.context, states.serial_operation, states.named_ports, states.compile_services}, request,
        std::move(*sources), optional_text(input, "projectId")));
}

}  // namespace

// The lambdas copy states, but its reference members still point at the caller's objects, so those
// must outlive the returned bodies. The qualification token is a real copy.
dispatch::CommandBodies upload_command_bodies(UploadCommandStates states) {
    dispatch::CommandBodies bodies;
    // An upload waits for compiles, the board and its tools: off the task pool.
    bodies.emplace("upload_sketch", dispatch::blocking_body([states](const BodyInput& input) {
                       return upload_sketch(states, input);
                   }));
    bodies.emplace("observe_upload_preparation", dispatch::blocking_body([states](const BodyInput& input) {
                       return observe_upload_preparation(states, input);
                   }));
    // Registered without blocking_body, unlike the two uploads, so it does not queue behind the
    // work it is meant to stop. It answers with an empty value and does not report whether a
    // session was active.
    bodies.emplace("cancel_upload", [](const BodyInput& input) -> CommandOutcome {
        engine::processes::cancel_active_upload_session(*input.context.upload);
        return json::Value{};
    });
    return bodies;
}

}  // namespace zarn::app::upload
