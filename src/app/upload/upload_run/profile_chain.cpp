/*
 * Decides which compile profiles an upload may try and runs them in order until one yields
 * firmware that the gate accepts. upload_route reduces the Forge decision to two flags and its
 * reasons, build_profile_options turns these into an ordered list, and run_upload_profile_chain
 * walks that list through the callbacks in ProfileChainSteps. Fast profiles may fail and pass the
 * work on, while a failing release ends the chain with its own error. The chain keeps no state
 * between calls.
 */
#include "app/upload/upload_run/profile_chain.hpp"

#include <fmt/format.h>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace zarn::app::upload {

namespace {

using engine::build_services::CompileProfileKind;
using engine::orchestrator::CompileOutcome;

constexpr std::string_view k_fast_optimization = "-O1 -g0 -fno-lto";
constexpr std::string_view k_release_optimization = "platform-default";

// How the chain names one step and reports its outcome.
struct StepTexts {
    // Handed to the compile callback to identify the attempt; it can differ from attempt, as
    // "quick-fast-upload" does from "quick-fast".
    std::string_view label;
    std::string_view accepted;
    std::string_view warning;  // "[WARN] Quick-fast upload" or "[WARN] Shared-fast upload"
    std::string_view attempt;  // "quick-fast" or "shared-fast", in the cancellation places
    std::string_view next;     // what the warnings announce
};

// The place completes the shared prefix, giving for example "ZARN_BUILD_CANCELED: upload cancelled
// before artifact selection".
Result<void> cancel_check(const ProfileChainSteps& steps, std::string_view place) {
    if (steps.cancelled()) {
        return fail(fmt::format("{}{}", k_upload_cancelled_prefix, place));
    }
    return {};
}

ProfileChainResult chosen(CompileOutcome outcome, std::string_view profile, std::string_view optimization) {
    return {std::move(outcome), std::string(profile), std::string(optimization)};
}

}  // namespace

UploadRoute upload_route(const forge::FastBuildContractDecision& decision) {
    // Both flags start as false and are copied just for allow_fast, so any_fast() can be trusted
    // for the other decisions without looking at kind again.
    UploadRoute route{.kind = decision.decision};
    if (decision.decision == forge::ForgeRouteDecision::allow_fast) {
        route.quick_fast = decision.profiles.upload_quick_fast;
        route.shared_fast = decision.profiles.upload_shared_fast;
    }
    for (const forge::ForgeStatus reason : decision.reason_codes) {
        route.reasons.emplace_back(forge::forge_status_text(reason));
    }
    return route;
}

// Describes what the route allows, regardless of the cache: a cold quick-fast cache still reads
// "quick-fast>release" although that profile will be passed over.
std::string_view upload_profile_plan(const UploadRoute& route) {
    if (route.quick_fast) {
        return route.shared_fast ? "quick-fast>shared-fast>release" : "quick-fast>release";
    }
    return route.shared_fast ? "shared-fast>release" : "release";
}

std::string upload_reasons_json(const UploadRoute& route) {
    json::Array reasons;
    for (const std::string& reason : route.reasons) {
        reasons.emplace_back(reason);
    }
    return json::write(json::Value{std::move(reasons)});
}

Result<std::vector<CompileProfileKind>> build_profile_options(const UploadRoute& route,
                                                              bool quick_cache_warm) {
    if (route.kind == forge::ForgeRouteDecision::block) {
        return fail(fmt::format("Zarn Forge blocked this target: {}", upload_reasons_json(route)));
    }
    std::vector<CompileProfileKind> profiles;
    // With both flags set, a warm cache gives quick-fast, shared-fast, release, and a cold one
    // gives shared-fast, release.
    if (route.kind == forge::ForgeRouteDecision::allow_fast) {
        if (quick_cache_warm && route.quick_fast) {
            profiles.push_back(CompileProfileKind::quick_fast);
        }
        if (route.shared_fast) {
            profiles.push_back(CompileProfileKind::shared_fast);
        }
    }
    profiles.push_back(CompileProfileKind::release);
    return profiles;
}

Result<ProfileChainResult> run_upload_profile_chain(const UploadRoute& route,
                                                    const ProfileChainSteps& steps) {
    // The short circuit means the cache is asked about only when the route allows quick-fast.
    const bool warm = route.quick_fast && steps.quick_cache_warm();
    const auto profiles = ZARN_TRY(build_profile_options(route, warm));
    if (route.quick_fast && !warm) {
        ZARN_TRY(cancel_check(steps, "before shared-fast compile"));
        steps.log(
            "[INFO] Upload: certified QuickFast upload cache is cold; trying the next independently "
            "certified upload-ready profile.\n");
    }
    // Every profile before the last is a fast one; release always comes last.
    for (auto profile = profiles.begin(); profile + 1 != profiles.end(); ++profile) {
        const bool quick = *profile == CompileProfileKind::quick_fast;
        const StepTexts texts =
            quick ? StepTexts{"quick-fast-upload",
                              "[INFO] Upload Profile: quick-fast (fast relink, artifact manifest verified)\n",
                              "[WARN] Quick-fast upload", "quick-fast", "Trying shared-fast."}
                  : StepTexts{"shared-fast",
                              "[INFO] Upload Profile: shared-fast (artifact manifest verified)\n",
                              "[WARN] Shared-fast upload", "shared-fast", "Falling back to release."};
        auto outcome = steps.compile(*profile, texts.label);
        if (!outcome) {
            // A cancelled compile also comes back as a failure. Checking before the warning keeps
            // it from being logged as a broken profile and from starting the next compile.
            ZARN_TRY(cancel_check(steps, fmt::format("during {} compile", texts.attempt)));
            steps.log(fmt::format("{} compile failed: {}. {}\n", texts.warning, outcome.error().message,
                                  texts.next));
            continue;
        }
        // A gate rejection is handled like a compile failure: the outcome is dropped and the next
        // profile starts afresh.
        if (auto gate = steps.gate(*outcome); !gate) {
            ZARN_TRY(cancel_check(steps, fmt::format("after {} compile", texts.attempt)));
            steps.log(fmt::format("{} artifact gate rejected this {}: {}. {}\n", texts.warning,
                                  quick ? "cache" : "build", gate.error().message, texts.next));
            continue;
        }
        // Even an accepted build is given up when a cancellation arrived meanwhile, before the
        // profile is announced or returned.
        ZARN_TRY(cancel_check(steps, "before artifact selection"));
        steps.log(texts.accepted);
        return chosen(std::move(*outcome), quick ? "quick-fast" : "shared-fast", k_fast_optimization);
    }
    // Taken from the route, not from what was tried: a cold quick-fast cache runs no fast compile,
    // yet its release is labelled "release-fallback".
    const bool native = !route.any_fast();
    auto outcome =
        ZARN_TRY(steps.compile(CompileProfileKind::release, native ? "release-native" : "release-fallback"));
    // Nothing follows release, so a rejection here leaves the function with the gate's message
    // unchanged.
    ZARN_TRY(steps.gate(outcome));
    steps.log(
        native ? "[INFO] Upload Profile: release-native (A/B performance gate, artifact manifest verified)\n"
               : "[INFO] Upload Profile: release (fallback, artifact manifest verified)\n");
    return chosen(std::move(outcome), "release", k_release_optimization);
}

}  // namespace zarn::app::upload
