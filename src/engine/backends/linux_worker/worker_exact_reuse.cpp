/*
 * Returns the output of an earlier compile for an identical request, and stores new compiles so
 * that this can happen. publish_worker_result writes the host receipt and records an entry in
 * WorkerResultMemory. try_worker_exact_reuse later takes that entry out, filters and proves it,
 * copies its files into the new stage folder, proves the copy and puts the entry back. An entry
 * that does not get that far is gone from the memory, so the next such request finds nothing to
 * reuse.
 */
#include "engine/backends/linux_worker/worker_exact_reuse.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/json/members.hpp"
#include "base/json/writer.hpp"
#include "base/time/elapsed.hpp"
#include "engine/backends/linux_worker/worker_receipt.hpp"
#include "engine/orchestrator/exact_match/exact_match.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "platform/fs/atomic_file.hpp"

namespace zarn::engine::backends::linux_worker {

namespace {

namespace fs = std::filesystem;

Result<void> copy_into(const fs::path& from_folder, const fs::path& to_folder, const std::string& name) {
    std::error_code error;
    fs::copy_file(from_folder / name, to_folder / name, fs::copy_options::overwrite_existing, error);
    if (error) {
        return fail("Cannot copy {}: {}", (from_folder / name).string(), error.message());
    }
    return {};
}

// Copies the listed artifacts, the compile log and the receipt of the entry into `output`.
Result<void> copy_entry(const LinuxReuseEntry& entry, const fs::path& output) {
    // as_object() is called only once the receipt is known to be an object. A receipt without an
    // artifacts array is an error here, not an empty copy.
    const json::Value* artifacts =
        entry.receipt.kind() == json::Kind::object ? entry.receipt.as_object().find("artifacts") : nullptr;
    if (artifacts == nullptr || artifacts->kind() != json::Kind::array) {
        return fail("Missing artifact proof");
    }
    for (const json::Value& artifact : artifacts->as_array()) {
        const json::Value* name = json::find_member(artifact, "name");
        if (name == nullptr || name->kind() != json::Kind::string) {
            return fail("Missing artifact name");
        }
        ZARN_TRY(copy_into(entry.artifacts_folder, output, name->as_string()));
    }
    // The log and the receipt are copied by name and do not depend on the artifacts list.
    ZARN_TRY(copy_into(entry.artifacts_folder, output, "compile.log"));
    return copy_into(entry.artifacts_folder, output, "backend-receipt.json");
}

json::Value stored_request_id(const json::Value& request) {
    const json::Value* id = json::find_member(request, "requestId");
    return id != nullptr ? *id : json::Value();
}

Result<void> write_host_receipt(const fs::path& output, const WorkerHostReceipt& receipt) {
    return platform::fs::write_file_atomically(
        output / "backend-host-receipt.json",
        json::write(worker_host_receipt_document(receipt), json::Layout::pretty_sorted));
}

}  // namespace

std::optional<LinuxReuseEntry> select_exact_reuse_entry(
    std::optional<LinuxReuseEntry> candidate, bool clean, bool exact_reuse_disallowed,
    const toolchain_identity::ToolchainIdentityLease& lease, const fs::path& toolchain_root,
    std::string_view sketch) {
    if (!candidate) {
        return std::nullopt;
    }
    // Evaluated ahead of the condition so that the check runs for a clean build too; inside it,
    // the short circuit of || would skip it.
    const bool managed_cli = pipeline::managed_cli_still_safe(lease, toolchain_root);
    if (clean || candidate->source_sha256 != hash::sha256_hex(sketch) || !managed_cli ||
        exact_reuse_disallowed) {
        return std::nullopt;
    }
    return candidate;
}

Result<void> validate_worker_result(const LinuxReuseEntry& entry,
                                    const toolchain_identity::ToolchainIdentityLease& lease,
                                    const fs::path& toolchain_root, const fqbn::BoardTarget& board,
                                    const pipeline::BuildScope& scope) {
    // The receipt is checked against its request before its artifact list is used to judge the
    // files. Cancellation comes last, so a bad proof is reported even for a canceled build.
    ZARN_TRY(check_worker_receipt(entry.receipt, entry.request));
    ZARN_TRY(verify_worker_artifacts(entry.artifacts_folder, entry.receipt));
    ZARN_TRY(orchestrator::exact_match::require_safe_managed_cli(lease, toolchain_root, board));
    return pipeline::check_build_canceled(scope);
}

Result<void> publish_worker_result(WorkerResultMemory& memory, const PublishedCompile& compile) {
    // compile_invoked is left at its default, which stands for a real compile; the reuse path sets
    // it to false.
    WorkerHostReceipt receipt;
    receipt.direct_mapped_exchange = compile.config->direct_mapped_exchange;
    receipt.end_to_end_ms = time::elapsed_milliseconds(compile.start);
    receipt.host_phases = compile.host_phases;
    receipt.request = compile.request;
    receipt.request_id = compile.request_id;
    receipt.transport = compile.config->transport;
    receipt.worker = compile.receipt;
    ZARN_TRY(write_host_receipt(compile.output_folder, receipt));
    // Reached only once the host receipt is written. The entry names the output folder and holds
    // no file contents, so a later reuse reads the files from there and fails its proof if they
    // have changed.
    return memory.record(compile.host_toolchain_key, compile.cache_key,
                         LinuxReuseEntry{hash::sha256_hex(compile.sketch), compile.output_folder,
                                         compile.request, compile.receipt});
}

Result<std::optional<orchestrator::CompileOutcome>> try_worker_exact_reuse(orchestrator::BuildEventSink& sink,
                                                                           WorkerResultMemory& memory,
                                                                           const ReuseOffer& offer) {
    const std::optional<LinuxReuseEntry> entry = select_exact_reuse_entry(
        memory.take_reuse_entry(offer.cache_key), offer.clean, offer.exact_reuse_disallowed, *offer.lease,
        offer.toolchain_root, offer.sketch);
    if (!entry) {
        return std::nullopt;
    }
    // A failed proof is no error for the caller: it is logged, and the empty result leads to a
    // real compile. Failures after this point are returned as errors instead.
    if (auto proven =
            validate_worker_result(*entry, *offer.lease, offer.toolchain_root, offer.board, *offer.scope);
        !proven) {
        sink.log_line(fmt::format("[LinuxBackend] Exact proof rejected; real compilation required: {}\n",
                                  proven.error().message));
        return std::nullopt;
    }
    // Created only after the proof, so a rejected entry leaves no output folder in the stage.
    const fs::path output = offer.stage_folder / "artifacts" / "sketch";
    std::error_code error;
    if (fs::create_directories(output, error); error) {
        return fail("Cannot create {}: {}", output.string(), error.message());
    }
    ZARN_TRY(copy_entry(*entry, output));
    // The proof above covered the source folder. Checking the copies as well catches a file that
    // changed between proof and copy.
    ZARN_TRY(verify_worker_artifacts(output, entry->receipt));
    // The managed CLI and the cancellation are asked about again, because either can change while
    // files are copied and hashed.
    ZARN_TRY(
        orchestrator::exact_match::require_safe_managed_cli(*offer.lease, offer.toolchain_root, offer.board));
    ZARN_TRY(pipeline::check_build_canceled(*offer.scope));
    const std::string log = fmt::format(
        "[INFO] Build backend: linux-worker-v1 (authenticated exact reuse)\n[LinuxBackend] Exact output "
        "reuse; "
        "compiler not invoked; {}ms including input and artifact validation.\n",
        time::elapsed_milliseconds(offer.start));
    WorkerHostReceipt receipt;
    receipt.compile_invoked = false;
    receipt.direct_mapped_exchange = offer.config->direct_mapped_exchange;
    receipt.end_to_end_ms = time::elapsed_milliseconds(offer.start);
    // The request and the worker receipt are those of the earlier compile, while request_id is the
    // new one: a run "third" that reuses "first" stores requestId third and reuseOfRequestId
    // first.
    receipt.request = entry->request;
    receipt.request_id = offer.request_id;
    receipt.reuse_of_request_id = stored_request_id(entry->request);
    receipt.transport = offer.config->transport;
    receipt.worker = entry->receipt;
    ZARN_TRY(write_host_receipt(output, receipt));
    // The entry goes back unchanged, still naming the first compile's folder, so later reuses do
    // not depend on this run's copy.
    memory.put_back(offer.cache_key, *entry);
    sink.log_line(log);
    sink.progress(100.0F, "Compilation complete");
    return orchestrator::CompileOutcome{output, log};
}

}  // namespace zarn::engine::backends::linux_worker
