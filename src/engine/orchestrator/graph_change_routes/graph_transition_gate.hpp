#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "engine/native_relink/avr/relink_transaction.hpp"
#include "engine/native_relink/gate_error.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/orchestrator/opening_phases/opening_phases.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"

// Whether an AVR sketch whose certified baseline included another library set may move to its new
// library graph without the Arduino CLI. Nothing in the build folder changes before the transition
// would write its dirty marker, except the removal of an interrupted earlier transition.
namespace zarn::engine::orchestrator::graph_change_routes {

struct GraphTransitionSkipped {};
// Refused before anything changed.
struct GraphTransitionCleanMiss {
    std::string message;
    std::optional<native_relink::NativeRelinkGateCode> kind;
};
// An interrupted transition was found; `cleaned` tells whether the dirty build is gone.
struct GraphTransitionDirtyFallback {
    native_relink::NativeRelinkGateError error;
    std::filesystem::path marker;
    bool cleaned = false;
};
struct GraphTransitionUntrustedMarker {
    native_relink::NativeRelinkGateError error;
    std::filesystem::path marker;
};
struct GraphTransitionCancelled {
    std::string message;
    bool cleaned = false;
};
// The transition committed its outputs and the next manifest.
struct GraphTransitionCompleted {
    native_relink::avr::TransactionResult result;
    std::uint64_t prepare_ms = 0;
    std::uint64_t properties_ms = 0;
    bool properties_from_cache = false;
};
using GraphTransitionOutcome =
    std::variant<GraphTransitionSkipped, GraphTransitionCleanMiss, GraphTransitionDirtyFallback,
                 GraphTransitionUntrustedMarker, GraphTransitionCancelled, GraphTransitionCompleted>;

struct GraphTransitionRequest {
    const CompileRequest& request;
    const PreparedRun& run;
    std::uint64_t attempt = 0;
    const pipeline::BuildScope& scope;
};

// Decides, and when every check passes runs the transition under its dirty marker; a failed or
// cancelled transaction is cleaned up before the outcome says so.
GraphTransitionOutcome gate_avr_graph_transition(const GraphTransitionRequest& input);

}  // namespace zarn::engine::orchestrator::graph_change_routes
