#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/native_relink/avr/relink_transaction.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/orchestrator/opening_phases/opening_phases.hpp"

// What the orchestrator adds around a NativeRelink transaction: the last identity check before its
// manifest commit, the build metadata that makes the next identical request an exact reuse, and the
// compile log.
namespace zarn::engine::orchestrator::relink_companion {

// None while the request's toolchain identity lease holds and the build keeps its expected Core cache
// identity; the lease's error text, or `core_changed`, otherwise.
std::optional<std::string> check_final_target_identity(const CompileRequest& request, const PreparedRun& run,
                                                       std::string_view core_changed);

// The same check, its toolchain identity recomputation running from now beside the caller's own work;
// called once, at the commit point, it waits for the recomputation, checks the lease again and then the
// Core cache identity. Start it only once the last toolchain program of the build has ended.
using FinalTargetIdentityCheck = std::move_only_function<std::optional<std::string>()>;
FinalTargetIdentityCheck start_final_target_identity_check(const CompileRequest& request,
                                                           const PreparedRun& run, std::string core_changed);

// What a completed NativeRelink rebuild commits beside its build so that the next identical request is an
// exact reuse; `route` ("NativeRelink", "graph-transition", "SAMD NativeRelink") starts its error texts.
struct RelinkCompanion {
    std::string_view route;
    std::vector<std::string> summary_lines;
    std::uint64_t warning_count = 0;
    std::string dependency_content_signature;
    std::string toolchain_key;    // of the committed baseline
    std::string build_signature;  // of the committed baseline
    // A route whose identity checks fail with one text of its own gives it here.
    std::string_view identity_changed = {};
};

// Writes the backup file, proves the lease, the request identity and the Core cache identity, then writes
// the build metadata.
Result<void> commit_relink_companion(const CompileRequest& request, const PreparedRun& run,
                                     const RelinkCompanion& companion);

// The route's log: its own lines, then the size and tool outputs that are not blank, the size summary
// and the warning count. Every line also goes to the sink.
CompileOutcome relinked_outcome(BuildEventSink& sink, const PreparedRun& run,
                                const std::vector<std::string>& route_lines,
                                const native_relink::avr::TransactionResult& result,
                                std::uint64_t warning_count);

}  // namespace zarn::engine::orchestrator::relink_companion
