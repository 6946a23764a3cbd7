#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/build_services/build_cancel.hpp"
#include "engine/documents/dirty_marker.hpp"
#include "engine/native_relink/avr/baseline_capture.hpp"

// The fast rebuild of an AVR Release sketch whose dependency graph did not change: the one sketch unit
// compiled, linked against the retained Core archive and library objects with the certified recipes,
// imaged and sized, all inside a private transaction folder; then the six new files moved into place and
// the next manifest proven and committed. The dirty marker names every stage before it begins.
namespace zarn::engine::native_relink::avr {

struct CompileOnlyTransactionInput {
    std::filesystem::path build_dir;        // canonical
    std::filesystem::path transaction_dir;  // build_dir / ".zarn-native-relink-<run id>.txn", not yet there
    const AvrReleaseBaseline* baseline = nullptr;  // captured for this request: rows and recipes
    std::string project_name;                      // "Blink.ino"
    std::filesystem::path eep_output;
    std::filesystem::path marker_path;
    documents::NativeRelinkDirtyMarker marker;  // as written with stage "prepared"
    ReleaseRoots roots;
    std::string source;
    std::filesystem::path root_sketch;
    documents::NativeRelinkManifest previous;
    std::filesystem::path manifest_path;
    std::filesystem::path source_backup_path;
    std::uint64_t eligibility_ms = 0;
    std::chrono::steady_clock::time_point route_start;
};

// What the build engine above supplies: the size recipe's reading, the dependency signature of the
// committed build, the capture of the next baseline and the final lease and Core identity check.
struct CompileOnlyTransactionServices {
    std::function<std::vector<std::string>(std::string_view size_text)> size_summary;
    std::function<GateResult<std::string>()> dependency_signature;
    std::function<GateResult<AvrReleaseBaseline>(std::vector<std::string> size_summary,
                                                 std::string dependency_signature)>
        capture_next;
    std::function<std::optional<std::string>()> identity_check;  // a message when the identity changed
};

struct CompileOnlyTransactionTimes {
    std::uint64_t eligibility = 0;
    std::uint64_t sketch = 0;
    std::uint64_t link = 0;
    std::uint64_t objcopy = 0;
    std::uint64_t size = 0;
    std::uint64_t commit = 0;
    std::uint64_t total = 0;
};

struct CompileOnlyTransactionResult {
    AvrReleaseBaseline next;  // its manifest is the one committed
    std::vector<std::string> size_summary;
    std::string size_text;
    std::string tool_log;  // compile, link, objcopy EEP and HEX outputs
    CompileOnlyTransactionTimes times;
};

// Fails at the first failing step, leaving the transaction folder and the marker at its last stage.
GateResult<CompileOnlyTransactionResult> run_avr_compile_only_transaction(
    const CompileOnlyTransactionInput& input, const CompileOnlyTransactionServices& services,
    const std::atomic<bool>& cancel_flag, const build_services::BuildContext& context);

}  // namespace zarn::engine::native_relink::avr
