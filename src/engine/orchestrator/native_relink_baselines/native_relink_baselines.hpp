#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/bounded_build_log.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/orchestrator/opening_phases/opening_phases.hpp"
#include "engine/pipeline/avr_release_baseline/avr_release_baseline.hpp"
#include "engine/native_relink/esp32/native_link_command.hpp"
#include "engine/native_relink/esp32/sketch_only_relink.hpp"
#include "engine/pipeline/build_output/link_capture.hpp"
#include "engine/pipeline/route_gates/route_gates.hpp"
#include "engine/pipeline/samd_release_baseline/samd_release_baseline.hpp"

// The NativeRelink baselines a clean Arduino CLI Release build leaves for later compile-only edits.
// A baseline that cannot be captured or committed is removed and reported as a warning; only the Core
// and toolchain identity checks and an uncleared dirty marker fail the compile.
namespace zarn::engine::orchestrator::native_relink_baselines {

// What the AVR baseline capture of this run's build folder reads, with the size summary it records.
pipeline::AvrBaselineCaptureInput avr_baseline_capture_input(const CompileRequest& request,
                                                             const PreparedRun& run,
                                                             std::vector<std::string> summary_lines);

// The facts of this attempt the NativeRelink route gates read; the baseline targets ignore the attempt
// and the forced rebuild.
pipeline::RouteGateInput route_gate_input(const CompileRequest& request, const PreparedRun& run,
                                          std::uint64_t attempt);

// Whether this build may leave an AVR baseline: a matched NativeRelink access and an eligible
// Release compile-only build of an "arduino:avr:" board.
bool avr_baseline_flag(const CompileRequest& request, const PreparedRun& run);

// Whether this build may leave a SAMD baseline: a matched NativeRelink access and an eligible Release
// compile-only build of an "arduino:samd:" board.
bool samd_baseline_flag(const CompileRequest& request, const PreparedRun& run);

// What the SAMD gate reads of this run's build folder.
pipeline::SamdGateInput samd_gate_input(const CompileRequest& request, const PreparedRun& run);

// Captures and commits the SAMD baseline of the compile that began at `built_since`: the dependency
// content signature it recorded, which holds only for inputs unchanged since, or none when no baseline
// was committed.
Result<std::optional<std::string>> commit_samd_baseline(BuildEventSink& sink,
                                                        build_services::BoundedBuildLog& compile_log,
                                                        const CompileRequest& request, const PreparedRun& run,
                                                        const std::vector<std::string>& summary_lines,
                                                        const std::timespec& built_since);

// Whether this build may authenticate an ESP32 baseline: a matched NativeRelink access and an eligible
// Release compile-only build of an ESP32 target whose sketch includes nothing but Arduino.h.
bool esp32_baseline_flag(const CompileRequest& request, const PreparedRun& run);

// A sketch-only ESP32 baseline is the build folder itself: it needs no manifest, only its Core cache
// identity established and confirmed.
Result<void> commit_esp32_baseline(BuildEventSink& sink, build_services::BoundedBuildLog& compile_log,
                                   const PreparedRun& run);

// Whether this build may leave an ESP32 library baseline: a matched NativeRelink access whose mode admits
// the library route for this Release compile-only build.
bool esp32_library_baseline_flag(const CompileRequest& request, const PreparedRun& run);

// The ESP32 library evidence inputs of this build: its Release property digest and project name, the
// library closure of its database and sketch headers, its managed roots and the given link.
Result<native_relink::esp32::Esp32LibraryEvidenceInputs> esp32_library_evidence_inputs(
    const CompileRequest& request, const PreparedRun& run, const native_relink::esp32::Esp32NativeLinkInputs& link);

// Captures the ESP32 library relink evidence of the fresh build from its link command and commits the
// manifest: its SHA-256 for the build metadata, or none when no baseline was committed (the manifest and
// the meta file are then removed and the Arduino CLI result stands).
Result<std::optional<std::string>> commit_esp32_library_baseline(BuildEventSink& sink,
                                                                 build_services::BoundedBuildLog& compile_log,
                                                                 const CompileRequest& request, const PreparedRun& run,
                                                                 const pipeline::LinkCommandCapture& link_capture);

// Captures and commits the AVR baseline of the compile that began at `built_since`: the dependency content
// signature it recorded, under the contract its state calls for and holding only for inputs unchanged
// since, or none when no baseline was committed.
Result<std::optional<std::string>> commit_avr_baseline(BuildEventSink& sink,
                                                       build_services::BoundedBuildLog& compile_log,
                                                       const CompileRequest& request, const PreparedRun& run,
                                                       const std::vector<std::string>& summary_lines,
                                                       const std::timespec& built_since);

}  // namespace zarn::engine::orchestrator::native_relink_baselines
