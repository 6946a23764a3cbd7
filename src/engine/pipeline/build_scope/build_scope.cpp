/*
 * Fills, reads and copies the values a compile carries with it. A copied scope holds the same slot
 * and build context as its source, so a board identity stored on the worker's side, under the
 * slot's lock, can be read on the caller's side. The accessors hand out what the scope holds, and
 * the cancellation checks turn a request into an ordinary error result.
 */
#include "engine/pipeline/build_scope/build_scope.hpp"

#include "engine/build_services/process_error.hpp"

namespace zarn::engine::pipeline {

void ResourceObservationSlot::store(ResourceBoardIdentity record) {
    auto guard = m_record.lock();
    if (guard.damaged()) {
        return;
    }
    *guard = std::move(record);
}

std::optional<ResourceBoardIdentity> ResourceObservationSlot::record() {
    auto guard = m_record.lock();
    if (guard.damaged()) {
        return std::nullopt;
    }
    // Copied while the guard is still held, so a later store cannot change what the caller
    // received.
    return *guard;
}

build_services::BuildContext current_build_context(const BuildScope& scope) {
    return scope.build_context;
}

SharedResourceObservationSlot current_scope_shared(const BuildScope& scope) {
    return scope.resource_observation;
}

std::optional<std::string> current_scope_text(const BuildScope& scope) {
    return scope.scope_text;
}

SharedCompileScope current_compile_scope(const BuildScope& scope) {
    return scope.compile_scope;
}

void store_resource_board_identity(const BuildScope& scope, ResourceBoardIdentity record) {
    if (scope.resource_observation) {
        scope.resource_observation->store(std::move(record));
    }
}

Result<void> check_build_handle_canceled(const build_services::BuildCancelHandle& handle) {
    if (build_services::is_build_cancel_requested(handle)) {
        // The bare marker is the whole message here, while the check on a scope adds a sentence to
        // it.
        return fail(std::string(build_services::BUILD_CANCELED_MARKER));
    }
    return {};
}

Result<void> check_build_canceled(const BuildScope& scope) {
    return build_services::check_build_canceled(scope.build_context);
}

BuildScope capture_build_scope(const BuildScope& caller) {
    return BuildScope{current_build_context(caller), current_scope_shared(caller),
                      current_compile_scope(caller), current_scope_text(caller)};
}

BuildScope with_project_scope(BuildScope scope, SharedCompileScope compile_scope,
                              std::optional<std::string> scope_text) {
    // Empty values become null or nullopt, so readers need to test only for presence.
    if (compile_scope && compile_scope->empty()) {
        compile_scope = nullptr;
    }
    if (scope_text && scope_text->empty()) {
        scope_text = std::nullopt;
    }
    // Both members are overwritten even when there is nothing to set; otherwise a project without
    // extra files would inherit those of the surrounding scope.
    scope.compile_scope = std::move(compile_scope);
    scope.scope_text = std::move(scope_text);
    return scope;
}

}  // namespace zarn::engine::pipeline
