#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/error/error.hpp"
#include "engine/backends/linux_worker/worker_reuse.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"
#include "engine/toolchain_identity/lease.hpp"

// An earlier proven worker compile returned again without the worker: only for the same cache key and
// sketch, with a safe managed Arduino CLI, after its receipt and files are proven anew.
namespace zarn::engine::backends::linux_worker {

// The facts of the run that offers its request for reuse.
struct ReuseOffer {
    std::string cache_key;
    std::string sketch;
    bool clean = false;
    bool exact_reuse_disallowed = false;
    const toolchain_identity::ToolchainIdentityLease* lease = nullptr;
    std::filesystem::path toolchain_root;
    fqbn::BoardTarget board;
    std::filesystem::path stage_folder;
    std::string request_id;
    std::chrono::steady_clock::time_point start;
    const documents::linux_backend::Config* config = nullptr;
    const pipeline::BuildScope* scope = nullptr;
};

// The entry when it may be offered for reuse at all: not a clean build, the same sketch, a safe
// managed CLI (asked even when the build is clean) and reuse allowed.
std::optional<LinuxReuseEntry> select_exact_reuse_entry(
    std::optional<LinuxReuseEntry> candidate, bool clean, bool exact_reuse_disallowed,
    const toolchain_identity::ToolchainIdentityLease& lease, const std::filesystem::path& toolchain_root,
    std::string_view sketch);

// The receipt answers its request, the files match the receipt, the managed CLI is still safe and the
// build was not cancelled, in this order.
Result<void> validate_worker_result(const LinuxReuseEntry& entry,
                                    const toolchain_identity::ToolchainIdentityLease& lease,
                                    const std::filesystem::path& toolchain_root,
                                    const fqbn::BoardTarget& board, const pipeline::BuildScope& scope);

// None when there is nothing to reuse or the proof failed (a real compile follows); the reused
// firmware in the stage folder's "artifacts/sketch" with a host receipt; or a failure after the proof.
Result<std::optional<orchestrator::CompileOutcome>> try_worker_exact_reuse(orchestrator::BuildEventSink& sink,
                                                                           WorkerResultMemory& memory,
                                                                           const ReuseOffer& offer);

// What a verified real compile leaves behind.
struct PublishedCompile {
    std::filesystem::path output_folder;  // the stage folder's "artifacts/sketch"
    json::Value request;
    json::Value receipt;
    std::map<std::string, std::uint64_t> host_phases;
    std::string request_id;
    std::string cache_key;
    std::string host_toolchain_key;
    std::string sketch;
    std::chrono::steady_clock::time_point start;
    const documents::linux_backend::Config* config = nullptr;
};

// Writes the host receipt of a compile beside its firmware, then remembers the compile for reuse and
// its inventories for later requests. A failure means the firmware is not returned.
Result<void> publish_worker_result(WorkerResultMemory& memory, const PublishedCompile& compile);

}  // namespace zarn::engine::backends::linux_worker
