#pragma once

#include <filesystem>

#include "base/error/error.hpp"
#include "base/json/value.hpp"

// A worker build is accepted only on evidence: a receipt that answers the request sent, describes
// an authoritative compile that left no process behind, and lists exactly the exported files.
namespace zarn::engine::backends::linux_worker {

// A failed receipt passes once it answers the request; the run judges it from its fallback members.
Result<void> check_worker_receipt(const json::Value& receipt, const json::Value& request);

// Every file the receipt lists is read from `export_folder` and must match its size and SHA-256.
Result<void> verify_worker_artifacts(const std::filesystem::path& export_folder, const json::Value& receipt);

}  // namespace zarn::engine::backends::linux_worker
