/*
 * Builds the JSON request for a worker build and, on the way, writes the input archive into the
 * stage folder. The archive comes first because its inventory feeds both the file list and the
 * cache key. Later the receipt is checked against this same request, so the members it must repeat
 * and the resolved identity have to be set in the form the worker is to return.
 */
#include "engine/backends/linux_worker/worker_request.hpp"

#include <algorithm>

#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"

namespace zarn::engine::backends::linux_worker {

namespace {

using documents::linux_backend::LinuxWorkerTransport;

constexpr unsigned k_max_jobs = 8;
constexpr unsigned k_timeout_seconds = 600;

// The text becomes part of the cache key, so changing a name here changes the keys of that
// transport. The final return covers a value outside the enumeration.
std::string transport_display_name(LinuxWorkerTransport transport) {
    switch (transport) {
        case LinuxWorkerTransport::docker:
            return "Docker";
        case LinuxWorkerTransport::wsl:
            return "Wsl";
        case LinuxWorkerTransport::sandbox:
            return "Sandbox";
    }
    return "Docker";
}

json::Value inventory_value(const Inventory& inventory) {
    json::Object object;
    for (const auto& [path, digest] : inventory) {
        object.set(path, digest);
    }
    return json::Value(std::move(object));
}

// An absent text becomes a default value rather than "", so the two stay distinct in the request
// and in the key.
json::Value optional_text(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value();
}

std::string cache_key(const WorkerRequestInputs& inputs, const Inventory& files) {
    const documents::linux_backend::Config& config = *inputs.config;
    // A copy, because the caller still needs the sketch's entry for the request. Library paths
    // keep their index, so swapping two libraries changes the key even when no file did.
    Inventory library_files = files;
    library_files.erase("source/sketch/sketch.ino");
    const std::string transport = transport_display_name(config.transport);
    // Entries are told apart by position alone, so adding, removing or moving one changes every
    // key. The request id, job count and clean flag are left out and do not affect it.
    const json::Array identity = {"linux-worker-v1",
                                  transport + ":" + config.container,
                                  config.direct_mapped_exchange,
                                  inputs.board.text(),
                                  inputs.build_signature,
                                  inputs.host_toolchain_key,
                                  inventory_value(inputs.core_files),
                                  inventory_value(inputs.sdk_files),
                                  inputs.compiler_version,
                                  inventory_value(library_files),
                                  optional_text(inputs.source_date_epoch),
                                  inputs.worker_script_sha256};
    return hash::sha256_hex(json::write(json::Value(identity), json::Layout::compact_sorted));
}

Result<json::Value> resolved_identity(const std::map<std::string, std::string>& properties) {
    json::Object identity;
    // All four properties are required. The receipt's resolved properties are later compared with
    // this object as a whole, so an extra or missing member there is a mismatch.
    for (const char* key : {"build.f_cpu", "build.fqbn", "build.mcu", "build.variant"}) {
        const auto found = properties.find(key);
        if (found == properties.end()) {
            return fail("Missing identity {}", key);
        }
        identity.set(key, found->second);
    }
    return json::Value(std::move(identity));
}

}  // namespace

Result<json::Value> build_linux_worker_request(const WorkerRequestInputs& inputs) {
    // A missing property is noticed only after this call, so a failed request can leave inputs.tar
    // behind in the stage folder.
    const WorkerInputs archived = ZARN_TRY(write_worker_inputs(
        inputs.stage_folder / "inputs.tar", inputs.sketch, inputs.library_folders, inputs.build_context));
    json::Value identity = ZARN_TRY(resolved_identity(inputs.resolved_properties));
    json::Array libraries(archived.libraries.begin(), archived.libraries.end());
    json::Object request;
    // An integer on purpose of the comparison: a receipt that answers 1.0 is refused.
    request.set("protocol", 1);
    request.set("requestId", inputs.request_id);
    request.set("cacheKey", cache_key(inputs, archived.files));
    request.set("fqbn", inputs.board.text());
    request.set("coreVersion", "3.3.6");
    request.set("workerRoot", inputs.config->worker_root);
    // The same digest that "files" holds under "source/sketch/sketch.ino", as both are taken from
    // the same sketch text.
    request.set("sourceSha256", hash::sha256_hex(inputs.sketch));
    request.set("buildSignature", inputs.build_signature);
    request.set("hostToolchainKey", inputs.host_toolchain_key);
    request.set("coreFiles", inventory_value(inputs.core_files));
    request.set("sdkFiles", inventory_value(inputs.sdk_files));
    request.set("compilerVersion", inputs.compiler_version);
    request.set("files", inventory_value(archived.files));
    request.set("libraries", std::move(libraries));
    // Keeps the count within 1 to 8: 0 becomes 1 and 32 becomes 8.
    request.set("jobs", std::clamp(inputs.jobs, 1u, k_max_jobs));
    request.set("timeoutSeconds", k_timeout_seconds);
    request.set("clean", inputs.clean);
    request.set("sourceDateEpoch", optional_text(inputs.source_date_epoch));
    request.set("resolvedIdentity", std::move(identity));
    return json::Value(std::move(request));
}

}  // namespace zarn::engine::backends::linux_worker
