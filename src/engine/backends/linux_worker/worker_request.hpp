#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "engine/backends/linux_worker/worker_inputs.hpp"
#include "engine/documents/backend_config.hpp"
#include "engine/fqbn/board_target.hpp"

namespace zarn::engine::backends::linux_worker {

// Everything the run knows about one worker build.
struct WorkerRequestInputs {
    const documents::linux_backend::Config* config = nullptr;
    Inventory core_files;
    Inventory sdk_files;
    std::string sketch;
    std::filesystem::path stage_folder;
    std::vector<std::filesystem::path> library_folders;
    std::map<std::string, std::string> resolved_properties;
    fqbn::BoardTarget board;
    std::string build_signature;
    std::string host_toolchain_key;
    std::string compiler_version;
    std::string request_id;
    unsigned jobs = 0;
    bool clean = false;
    std::optional<std::string> source_date_epoch;
    std::string worker_script_sha256;            // of the worker script exactly as sent
    build_services::BuildContext build_context;  // its cancellation stops the archiving
};

// The request document, after writing "inputs.tar" into the stage folder. Its `cacheKey` names the
// worker build folder: it changes with everything that can change the output except the sketch.
Result<json::Value> build_linux_worker_request(const WorkerRequestInputs& inputs);

}  // namespace zarn::engine::backends::linux_worker
