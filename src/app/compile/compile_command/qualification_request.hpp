#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/build_services/fast_build_profile.hpp"

// Whether a compile measures a build route for Zarn Forge, and which one.
namespace zarn::app::compile {

enum class ForgeQualificationOperation { compile, upload_ready };

// A measured operation and the profile it measures.
struct ForgeQualificationProbe {
    ForgeQualificationOperation operation = ForgeQualificationOperation::compile;
    engine::build_services::CompileProfileKind profile =
        engine::build_services::CompileProfileKind::quick_fast;

    friend bool operator==(const ForgeQualificationProbe&, const ForgeQualificationProbe&) = default;
};

// No qualification; a qualification without a declared operation (`qualification` set, no probe);
// or the qualification of one probe.
struct ForgeQualificationDecision {
    bool qualification = false;
    std::optional<ForgeQualificationProbe> probe;

    friend bool operator==(const ForgeQualificationDecision&, const ForgeQualificationDecision&) = default;
};

// "compile" or "upload-ready".
std::string_view forge_qualification_operation_text(ForgeQualificationOperation operation);

// Checks a caller's qualification arguments. Without the flag an operation or profile is refused and a
// token alone is ignored; with it the token must be this process's qualification token, and operation
// and profile come together as one of the measured pairs.
Result<ForgeQualificationDecision> validate_forge_qualification_request(
    bool qualification, const std::optional<std::string>& token, const std::optional<std::string>& operation,
    const std::optional<std::string>& profile, const std::optional<std::string>& process_token);

}  // namespace zarn::app::compile
