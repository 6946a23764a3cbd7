#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error/error.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/platform_config/runtime_preflight.hpp"

namespace zarn::engine::pipeline {

// The board a build's runtime preflight resolved; the compile result reports it.
using ResourceBoardIdentity = platform_config::BuildBoardIdentity;

// A cell shared by a compile's caller and its worker that holds at most one board identity: the
// worker's preflight stores into it, the caller reads it once the compile is over.
class ResourceObservationSlot {
public:
    // Replaces the held record. A slot whose lock was damaged by a failed holder drops the record.
    void store(ResourceBoardIdentity record);
    // The held record, or none; also none once the lock was damaged.
    std::optional<ResourceBoardIdentity> record();

private:
    runtime::PoisonMutex<std::optional<ResourceBoardIdentity>> m_record;
};

using SharedResourceObservationSlot = std::shared_ptr<ResourceObservationSlot>;

// The project's extra source files, file name to text. Never changed once made, so any thread may
// read it.
using CompileScope = std::map<std::string, std::string>;
using SharedCompileScope = std::shared_ptr<const CompileScope>;

// The four values a compile carries into its deepest steps without passing them through every
// signature. A member is empty when the build has no such value. The build context and the slot are
// shared with the caller: a cancellation through the caller's handle reaches the compile, and a
// record the compile stores is the caller's to read.
struct BuildScope {
    build_services::BuildContext build_context;
    SharedResourceObservationSlot resource_observation;
    SharedCompileScope compile_scope;
    // The build's project identity; an AI candidate's compile uses "ai-candidate:" and its id.
    std::optional<std::string> scope_text;
};

// The accessors of a scope: new shared references, a copy of the text; none where the scope has none.
build_services::BuildContext current_build_context(const BuildScope& scope);
SharedResourceObservationSlot current_scope_shared(const BuildScope& scope);
std::optional<std::string> current_scope_text(const BuildScope& scope);
SharedCompileScope current_compile_scope(const BuildScope& scope);

// Puts the record into the scope's slot, replacing an earlier one; without a slot it is discarded.
void store_resource_board_identity(const BuildScope& scope, ResourceBoardIdentity record);

// Fails with exactly "ZARN_BUILD_CANCELED" once the handle's build is cancelled.
Result<void> check_build_handle_canceled(const build_services::BuildCancelHandle& handle);

// The cancellation check of the scope's build ("ZARN_BUILD_CANCELED: build cancelled by user");
// always passes in a scope without a build context.
Result<void> check_build_canceled(const BuildScope& scope);

// What the compile worker takes from its caller: new references to the shared values and a private
// copy of the text. The caller keeps its own.
BuildScope capture_build_scope(const BuildScope& caller);

// Runs `operation` with the scope's build context set to `context`.
template <class Operation>
auto with_build_context(const BuildScope& scope, build_services::BuildContext context,
                        Operation&& operation) {
    BuildScope inner = scope;
    inner.build_context = std::move(context);
    return std::forward<Operation>(operation)(std::as_const(inner));
}

// Runs `operation` with the scope's slot set to `slot` when there is one, and unchanged otherwise.
template <class Operation>
auto scope_resource_observation(const BuildScope& scope, SharedResourceObservationSlot slot,
                                Operation&& operation) {
    if (!slot) {
        return std::forward<Operation>(operation)(scope);
    }
    BuildScope inner = scope;
    inner.resource_observation = std::move(slot);
    return std::forward<Operation>(operation)(std::as_const(inner));
}

// The pair a compile's project sets: its extra source files and, inside, its identity. Both are set
// even when absent; an empty list or text reads exactly like none.
BuildScope with_project_scope(BuildScope scope, SharedCompileScope compile_scope,
                              std::optional<std::string> scope_text);

template <class Operation>
auto poll_in_build_scope(const BuildScope& scope, SharedCompileScope compile_scope,
                         std::optional<std::string> scope_text, Operation&& operation) {
    const BuildScope inner = with_project_scope(scope, std::move(compile_scope), std::move(scope_text));
    return std::forward<Operation>(operation)(inner);
}

// Installs a captured scope around `operation` on the worker, outermost first: the slot (when
// present), the build context (when present), then the source list and identity (always).
template <class Operation>
auto install_build_scope(const BuildScope& captured, Operation&& operation) {
    return scope_resource_observation(
        BuildScope{}, captured.resource_observation, [&](const BuildScope& outer) {
            const auto inner_pair = [&](const BuildScope& scope) {
                return poll_in_build_scope(scope, captured.compile_scope, captured.scope_text,
                                           std::forward<Operation>(operation));
            };
            if (captured.build_context) {
                return with_build_context(outer, captured.build_context, inner_pair);
            }
            return inner_pair(outer);
        });
}

}  // namespace zarn::engine::pipeline
