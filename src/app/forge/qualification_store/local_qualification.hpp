#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/forge/qualification_store/qualification_documents.hpp"
#include "app/forge/route_decision/route_decision.hpp"
#include "app/records/forge_qualification.hpp"
#include "engine/fqbn/forge_board_text.hpp"

namespace zarn::app::forge {

// The target a route decision asks about.
struct LocalQualificationQuery {
    std::filesystem::path toolchain_root;
    engine::fqbn::ForgeBoardText fqbn;
    std::string core_version;
    std::string cli_version;
    std::string toolchain_key;
    std::string sketch_sha256;
};

// SHA-256 of the running program's executable, read once per process; nothing above 128 MiB.
const std::optional<std::string>& current_production_executable_sha256();

// The verified local performance qualifications below state/qualifications of the toolchain root for
// exactly this target, host, CLI, configuration and program. Anything that does not verify is not used,
// silently; so is everything when the folder is crowded or two folders claim the same selection.
std::optional<LocalPerformanceQualification> evaluate_local_performance_qualification(
    const LocalQualificationQuery& query);

// The same with the program's digest given, so that a build of another program can be checked.
std::optional<LocalPerformanceQualification> evaluate_local_performance_qualification(
    const LocalQualificationQuery& query, const std::optional<std::string>& production_executable_sha256);

// The route decision's request for a compile of `sketch_code`: this host's identity, and the local
// qualification when the board was read and the core version is known.
FastBuildContractRequest local_fast_build_contract_request(
    const std::filesystem::path& toolchain_root, const std::optional<engine::fqbn::ForgeBoardText>& fqbn,
    const std::optional<std::string>& core_version, const std::string& cli_version,
    const std::string& toolchain_key, std::string_view sketch_code);

// One qualification folder checked completely: its qualification key and the evidence it carries.
std::optional<std::pair<std::string, records::ForgePerformanceEvidence>> verify_local_performance_certificate(
    const std::filesystem::path& folder, const QualificationBinding& binding);

}  // namespace zarn::app::forge
