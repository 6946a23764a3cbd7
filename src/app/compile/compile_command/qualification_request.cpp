/*
 * Decides whether a request may run as a qualification and which operation and profile it
 * measures. The entry point checks the flag, then the token, then that operation and profile come
 * together, and hands a complete pair to the parser, which turns the two texts into a probe. The
 * first failed check gives the error, so a request with a wrong token is refused before its
 * operation or profile is looked at.
 */
#include "app/compile/compile_command/qualification_request.hpp"

#include "engine/native_relink/qualification_token.hpp"

namespace zarn::app::compile {
namespace {

using engine::build_services::CompileProfileKind;

constexpr std::string_view k_requires_flag =
    "Zarn Forge qualification profile/operation requires qualification=true.";
constexpr std::string_view k_token_refused =
    "Zarn Forge NativeRelink qualification is unavailable for this process/request.";
constexpr std::string_view k_pair_required =
    "Zarn Forge qualification profile and operation must be provided together.";
constexpr std::string_view k_bad_operation =
    "Zarn Forge qualification operation must be compile or upload-ready.";
constexpr std::string_view k_bad_profile =
    "Zarn Forge qualification profile must be portable-fast, quick-fast, or shared-fast.";
constexpr std::string_view k_bad_pair =
    "Zarn Forge supports portable-fast only for compile; quick-fast for compile or upload-ready; shared-fast "
    "is "
    "upload-ready evidence.";

// The operation is read first, so when both texts are unknown the error names the operation. Texts
// must match exactly, in case and white space.
Result<ForgeQualificationProbe> parse_forge_qualification_selection(std::string_view operation,
                                                                    std::string_view profile) {
    ForgeQualificationProbe probe;
    if (operation == "compile") {
        probe.operation = ForgeQualificationOperation::compile;
    } else if (operation == "upload-ready") {
        probe.operation = ForgeQualificationOperation::upload_ready;
    } else {
        return fail(std::string(k_bad_operation));
    }
    const bool compile = probe.operation == ForgeQualificationOperation::compile;
    // This profile goes with either operation, so it needs no pair check.
    if (profile == "quick-fast") {
        probe.profile = CompileProfileKind::quick_fast;
    } else if (profile == "portable-fast" || profile == "shared-fast") {
        // Each of these two profiles belongs to one operation. "upload-ready" with "portable-fast"
        // compares false with true and is refused, as is "compile" with "shared-fast" (true with
        // false); "upload-ready" with "shared-fast" compares false with false and passes.
        if (compile != (profile == "portable-fast")) {
            return fail(std::string(k_bad_pair));
        }
        // After the pair check the operation alone tells which of the two profiles was named.
        probe.profile = compile ? CompileProfileKind::portable_fast : CompileProfileKind::shared_fast;
    } else {
        return fail(std::string(k_bad_profile));
    }
    return probe;
}

}  // namespace

std::string_view forge_qualification_operation_text(ForgeQualificationOperation operation) {
    return operation == ForgeQualificationOperation::compile ? "compile" : "upload-ready";
}

Result<ForgeQualificationDecision> validate_forge_qualification_request(
    bool qualification, const std::optional<std::string>& token, const std::optional<std::string>& operation,
    const std::optional<std::string>& profile, const std::optional<std::string>& process_token) {
    if (!qualification) {
        if (operation || profile) {
            return fail(std::string(k_requires_flag));
        }
        return ForgeQualificationDecision{};
    }
    if (!token || !engine::native_relink::qualification_token_matches(*token, process_token)) {
        return fail(std::string(k_token_refused));
    }
    // From here on both are present or both are absent, so the test of `operation` below also
    // covers the dereference of `profile`.
    if (operation.has_value() != profile.has_value()) {
        return fail(std::string(k_pair_required));
    }
    if (!operation) {
        return ForgeQualificationDecision{.qualification = true, .probe = std::nullopt};
    }
    return ForgeQualificationDecision{
        .qualification = true, .probe = ZARN_TRY(parse_forge_qualification_selection(*operation, *profile))};
}

}  // namespace zarn::app::compile
