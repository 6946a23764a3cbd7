#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/build_services/build_cancel.hpp"
#include "engine/documents/samd_native_relink_manifest.hpp"
#include "engine/native_relink/avr/relink_transaction.hpp"
#include "engine/native_relink/samd/release_inputs.hpp"
#include "engine/native_relink/samd/samd_error.hpp"

// A one-sketch change of a SAMD Release build rebuilt without the Arduino CLI: the sketch compiled,
// linked with the retained variant object, CMSIS group and core.a, imaged and sized inside a private
// transaction folder, then the seven new files moved into place and the next baseline committed. The
// dirty marker beside the manifest names each stage before it begins.
namespace zarn::engine::native_relink::samd {

// What the build engine above supplies.
struct SamdRunServices {
    // The program and RAM sizes of the size tool's output under the board's size recipe.
    std::function<SamdResult<documents::SamdResourceSummary>(std::string_view stdout_bytes,
                                                             std::string_view stderr_bytes)>
        parse_size;
    // The refreshed dependency content signature of the build folder; none when its evidence is incomplete.
    std::function<std::optional<std::string>()> dependency_signature;
    // Starts the check that the toolchain identity and the Core cache identity held under the run; the
    // started check, called once, gives a message when one of them changed.
    std::function<std::move_only_function<std::optional<std::string>()>()> start_identity_check;
};

// Whole milliseconds of the run's phases, as the AVR transaction measures them.
using SamdTimings = avr::TransactionTimes;

struct SamdCompleted {
    documents::SamdNativeRelinkManifest manifest;
    SamdReleaseInputs inputs;
    documents::SamdResourceSummary resource;
    std::string log;  // compile, link and both objcopy outputs, at most 2 MiB and a marker
    SamdTimings timings;
};
struct SamdRejected {
    SamdNativeRelinkError error;
};
struct SamdDirtyFailure {
    SamdNativeRelinkError error;
    std::filesystem::path marker;
    bool cleaned = false;
};
struct SamdRunCancelled {
    std::string message;
    bool cleaned = false;
};
struct SamdUntrustedMarker {
    SamdNativeRelinkError error;
    std::filesystem::path marker;
};
using SamdRunOutcome =
    std::variant<SamdCompleted, SamdRejected, SamdDirtyFailure, SamdRunCancelled, SamdUntrustedMarker>;

// Decides whether the relink may start, then runs it; every failure is one of the outcomes.
SamdRunOutcome run_samd_native_relink(const SamdReleaseInputs& inputs, const SamdRunServices& services,
                                      const std::atomic<bool>& cancel_flag,
                                      const build_services::BuildContext& context);

}  // namespace zarn::engine::native_relink::samd
