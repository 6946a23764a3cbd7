#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/native_relink/avr/relink_transaction.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/orchestrator/opening_phases/opening_phases.hpp"

// What the orchestrator adds around a NativeRelink transaction: the last identity check before its
// manifest commit and the compile log.
namespace zarn::engine::orchestrator::relink_companion {

// None while the request's toolchain identity lease holds and the build keeps its expected Core cache
// identity; the lease's error text, or `core_changed`, otherwise.
std::optional<std::string> check_final_target_identity(const CompileRequest& request, const PreparedRun& run,
                                                       std::string_view core_changed);

// The route's log: its own lines, then the size and tool outputs that are not blank, the size summary
// and the warning count. Every line also goes to the sink.
CompileOutcome relinked_outcome(BuildEventSink& sink, const PreparedRun& run,
                                const std::vector<std::string>& route_lines,
                                const native_relink::avr::TransactionResult& result,
                                std::uint64_t warning_count);

}  // namespace zarn::engine::orchestrator::relink_companion
