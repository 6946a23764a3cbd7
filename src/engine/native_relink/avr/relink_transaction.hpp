#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "engine/build_services/build_cancel.hpp"
#include "engine/documents/dirty_marker.hpp"
#include "engine/native_relink/avr/baseline_capture.hpp"

// The fast rebuilds of an AVR Release sketch, each inside a private transaction folder of the build
// folder under a dirty marker that names every stage before it begins:
// - compile-only: the dependency graph did not change; the sketch unit is compiled and linked against
//   the retained Core archive and library objects;
// - graph transition: the sketch's library set changed; the sketch and every library unit of the next
//   graph are compiled, the new library object graph replaces the old one, and the link reads it with
//   the unchanged Core archive.
// Then the outputs move into place and the next manifest is proven and committed.
namespace zarn::engine::native_relink::avr {

struct TransactionInput {
    std::filesystem::path build_dir;          // canonical
    std::filesystem::path transaction_dir;    // build_dir / ".zarn-native-relink-<run id>.txn", not yet there
    const ReleaseCcdbGraph* graph = nullptr;  // the graph the sketch is compiled and linked in
    const ReleaseRecipeContract* recipe = nullptr;
    std::string project_name;  // "Blink.ino"
    std::filesystem::path eep_output;
    std::filesystem::path marker_path;
    documents::NativeRelinkDirtyMarker marker;  // as written with stage "prepared"
    ReleaseRoots roots;
    std::string source;
    // The sketch's translation unit as `start_sketch_translation_unit` built it; a refusal is reported
    // where the unit is written.
    GateResult<std::string> sketch_unit;
    documents::NativeRelinkManifest previous;
    std::filesystem::path manifest_path;
    std::filesystem::path source_backup_path;
    std::uint64_t eligibility_ms = 0;
    std::chrono::steady_clock::time_point route_start;
};

// What the build engine above supplies: the size recipe's reading, the dependency signature of the
// committed build, the capture of the next baseline and the final lease and Core identity check. The
// identity check runs beside the commit of the outputs and the capture, so it may depend on no other
// service; in the compile-only transaction the signature also runs beside the capture (in a graph
// transition, whose signature prepares the capture, they run in turn).
struct TransactionServices {
    std::function<std::vector<std::string>(std::string_view size_text)> size_summary;
    std::function<GateResult<std::string>()> dependency_signature;
    // The next baseline, captured unsigned and then signed (`capture_unsigned_avr_release_baseline`).
    std::function<GateResult<AvrReleaseBaseline>(std::vector<std::string> size_summary)> capture_next;
    std::function<GateResult<AvrReleaseBaseline>(std::string dependency_signature,
                                                 GateResult<AvrReleaseBaseline> unsigned_baseline)>
        sign_next;
    std::function<std::optional<std::string>()> identity_check;  // a message when the identity changed
};

struct TransactionTimes {
    std::uint64_t eligibility = 0;
    std::uint64_t compile = 0;  // the sketch, and in a graph transition every library unit
    std::uint64_t link = 0;
    std::uint64_t objcopy = 0;
    std::uint64_t size = 0;
    std::uint64_t commit = 0;
    std::uint64_t total = 0;
};

struct TransactionResult {
    AvrReleaseBaseline next;  // its manifest is the one committed
    std::vector<std::string> size_summary;
    std::string size_text;
    std::string tool_log;  // the compiles, link, objcopy EEP and HEX outputs
    TransactionTimes times;
};

// Each fails at the first failing step, leaving the transaction folder and the marker at its last stage.
// `build_sketch_translation_unit` on another thread, so that the unit is ready when the "prepared"
// marker, written meanwhile, is on disk. `includes`: the include manifest of the sketch being built.
std::future<GateResult<std::string>> start_sketch_translation_unit(
    std::string source, std::filesystem::path root_sketch, documents::NativeRelinkIncludeManifest includes,
    bool library_mode);

GateResult<TransactionResult> run_avr_compile_only_transaction(const TransactionInput& input,
                                                               const TransactionServices& services,
                                                               const std::atomic<bool>& cancel_flag,
                                                               const build_services::BuildContext& context);

// What a graph transition proves against beyond the shared input, whose graph is the next one.
struct GraphTransitionPlan {
    const ReleaseCcdbGraph* previous_graph = nullptr;
    // The admitted library roots with the tree digests the gate took: rechecked before each commit stage.
    std::vector<documents::NativeRelinkLibraryRootManifest> library_roots;
};

GateResult<TransactionResult> run_avr_graph_transition_transaction(
    const TransactionInput& input, const GraphTransitionPlan& plan, const TransactionServices& services,
    const std::atomic<bool>& cancel_flag, const build_services::BuildContext& context);

}  // namespace zarn::engine::native_relink::avr
