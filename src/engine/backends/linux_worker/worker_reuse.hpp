#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "engine/backends/linux_worker/worker_inputs.hpp"
#include "engine/documents/backend_config.hpp"

// What Linux worker runs remember across compiles: the Core and SDK inventories of a toolchain and the
// proven results of earlier worker compiles, and the host receipt left beside returned firmware.
namespace zarn::engine::backends::linux_worker {

// One proven worker compile that a later run with the same cache key and sketch may return again.
struct LinuxReuseEntry {
    std::string source_sha256;  // of the sketch it was built from
    std::filesystem::path artifacts_folder;
    json::Value request;
    json::Value receipt;
};

struct WorkerInventories {
    Inventory core_files;
    Inventory sdk_files;
};

// Shared by every compile of the program; each lock is held for one lookup, removal or insertion.
// Both maps are emptied whole once they grow past a few entries.
class WorkerResultMemory {
public:
    // A copy of the inventories recorded for the host toolchain key.
    std::optional<WorkerInventories> find_worker_inventory(const std::string& host_toolchain_key) const;

    // Removes and returns the entry of the cache key: a reuse candidate is tried at most once unless
    // its reuse succeeds and `put_back` restores it.
    std::optional<LinuxReuseEntry> take_reuse_entry(const std::string& cache_key);
    void put_back(const std::string& cache_key, LinuxReuseEntry entry);

    // Records a verified compile: its request's Core and SDK inventories under the host toolchain key
    // and the entry under the request's cache key. A request whose inventories are not maps of text
    // fails and records nothing.
    Result<void> record(const std::string& host_toolchain_key, const std::string& cache_key,
                        LinuxReuseEntry entry);

    std::size_t reuse_entries() const;
    std::size_t inventories() const;

private:
    mutable std::mutex m_inventory_mutex;
    std::map<std::string, WorkerInventories> m_inventories;
    mutable std::mutex m_index_mutex;
    std::map<std::string, LinuxReuseEntry> m_index;
};

// The facts of "backend-host-receipt.json". A reuse names the request it reused and has no phases.
struct WorkerHostReceipt {
    bool compile_invoked = true;
    bool direct_mapped_exchange = false;
    std::uint64_t end_to_end_ms = 0;
    std::map<std::string, std::uint64_t> host_phases;  // compile form only
    json::Value request;
    std::string request_id;
    std::optional<json::Value> reuse_of_request_id;  // reuse form only
    documents::linux_backend::LinuxWorkerTransport transport =
        documents::linux_backend::LinuxWorkerTransport::docker;
    json::Value worker;
};

json::Value worker_host_receipt_document(const WorkerHostReceipt& receipt);

// The transport's name as receipts and logs show it: "docker", "wsl" or "sandbox".
std::string_view worker_transport_name(documents::linux_backend::LinuxWorkerTransport transport);

}  // namespace zarn::engine::backends::linux_worker
