#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/forge/route_decision/route_decision.hpp"
#include "base/error/error.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"

namespace zarn::app::upload {

inline constexpr std::string_view k_upload_cancelled_prefix = "ZARN_BUILD_CANCELED: upload cancelled ";

// What the Forge route decision allows an upload: fast profiles only where certified for upload.
struct UploadRoute {
    forge::ForgeRouteDecision kind = forge::ForgeRouteDecision::force_platform;
    bool quick_fast = false;
    bool shared_fast = false;
    std::vector<std::string> reasons{};

    bool any_fast() const { return quick_fast || shared_fast; }
};

// The route of a decision: a force-platform or blocked target certifies nothing.
UploadRoute upload_route(const forge::FastBuildContractDecision& decision);

// "quick-fast>shared-fast>release", "quick-fast>release", "shared-fast>release" or "release".
std::string_view upload_profile_plan(const UploadRoute& route);

// The reasons as a compact JSON array.
std::string upload_reasons_json(const UploadRoute& route);

// The profiles to try in order, release always last; a blocked target fails with "Zarn Forge blocked
// this target: " and its reasons.
Result<std::vector<engine::build_services::CompileProfileKind>> build_profile_options(
    const UploadRoute& route, bool quick_cache_warm);

// What the chain needs of the run.
struct ProfileChainSteps {
    std::function<bool()> quick_cache_warm;
    std::function<Result<engine::orchestrator::CompileOutcome>(engine::build_services::CompileProfileKind,
                                                               std::string_view label)>
        compile;
    std::function<Result<void>(const engine::orchestrator::CompileOutcome&)> gate;
    std::function<bool()> cancelled;
    std::function<void(std::string_view line)> log;
};

struct ProfileChainResult {
    engine::orchestrator::CompileOutcome outcome;
    std::string profile;       // "quick-fast", "shared-fast" or "release"
    std::string optimization;  // "-O1 -g0 -fno-lto" or "platform-default"
};

// Compiles with the first allowed profile whose firmware the gate accepts: a failing fast profile falls
// through to the next, release ends the chain either way. Only a cancellation stops the fall-through.
Result<ProfileChainResult> run_upload_profile_chain(const UploadRoute& route, const ProfileChainSteps& steps);

}  // namespace zarn::app::upload
