#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/sketch_scan.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/native_relink/avr/baseline_capture.hpp"
#include "engine/pipeline/dependency_evidence/dependency_content.hpp"
#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"
#include "engine/platform_config/properties_file.hpp"
#include "engine/toolchain_identity/lease.hpp"

// The baseline step after a clean Arduino CLI Release build of an AVR board: the board's Release
// recipes and managed roots resolved without the Arduino CLI, then the capture of the build.
namespace zarn::engine::pipeline {

struct AvrBaselineCaptureInput {
    std::filesystem::path toolchain_root;
    // The toolchain root's store of content digests (`Sysroot::content_digests`).
    platform::fs::ContentDigestStore* kept_digests = nullptr;
    fqbn::BoardTarget board;
    std::filesystem::path builds_root;
    std::filesystem::path sketch_folder;
    std::filesystem::path build_folder;
    std::string sketch_name;  // "<folder>.ino"
    std::vector<std::filesystem::path> libraries;
    const build_services::PreprocessorDependencyScan* include_scan = nullptr;
    std::vector<std::string> summary_lines;
    const toolchain_identity::ToolchainIdentityLease* lease = nullptr;
    NativeRelinkAccess access;
    std::string build_signature;
    std::string code;
    std::string normalized_code;
    std::filesystem::path source_backup;
    // The dependency evidence this compile took of the committed NativeRelink state, and that state.
    const NativeRelinkDependencyEvidence* committed_evidence = nullptr;
    std::filesystem::path committed_manifest;
    // When the compile that made the build folder began: a signature computed then stands only for
    // inputs unchanged since.
    std::optional<std::timespec> built_since;
};

// Appends the path when it is a folder that is no link and no entry has the same text.
void push_unique_real_directory(std::vector<std::filesystem::path>& list, const std::filesystem::path& path);

// The property's value unless it is absent or blank.
std::optional<std::string> nonblank_release_property(const platform_config::PlatformPropertyMap& properties,
                                                     std::string_view key);

// The include analysis a baseline records: the scan's headers, or "arduino.h" alone for none.
documents::NativeRelinkIncludeManifest current_include_manifest(
    const build_services::PreprocessorDependencyScan& scan);

// The capture request of the build folder with the board's Release properties it was resolved from.
struct PreparedAvrBaseline {
    native_relink::avr::AvrReleaseBaselineRequest request;
    platform_config::PlatformPropertyMap properties;
    std::uint64_t dependency_signature_ms = 0;  // of the preparation's time
    bool dependency_signature_reused = false;    // the committed evidence's, proven still to hold
    bool properties_from_cache = false;
};

Result<PreparedAvrBaseline> prepare_avr_baseline_capture(const AvrBaselineCaptureInput& input);

// The dependency content signature of the build folder, under the contract its library use calls for;
// with `built_since`, none when an input changed since then.
std::optional<std::string> avr_dependency_signature(
    const std::filesystem::path& build_folder, const std::filesystem::path& toolchain_root,
    platform::fs::ContentDigestStore* kept_digests, bool with_libraries,
    const std::optional<std::timespec>& built_since = std::nullopt);

// The signature of the dependency evidence this compile already took of the committed state, while
// that evidence still binds the build folder, the state file and the compile database unchanged, under
// the same library contract and preprocessor fingerprint; none otherwise.
std::optional<std::string> reuse_committed_dependency_signature(const AvrBaselineCaptureInput& input,
                                                                bool with_libraries,
                                                                std::string_view fingerprint);

// The captured baseline, or the capture's refusal as "<kind>: <detail>", or a resolution error.
// `before_build_reads` runs once the request's roots are resolved, before anything reads the build's
// Core or hashes its dependencies: a caller still writing the build's Core cache identity waits there.
Result<native_relink::avr::AvrReleaseBaseline> run_avr_baseline_capture(
    const AvrBaselineCaptureInput& input, const std::function<void()>& before_build_reads = {});

}  // namespace zarn::engine::pipeline
