/*
 * Keeps toolchain inventories and finished compiles in two maps, each under its own mutex, and
 * renders the host receipt as JSON. `record` fills both maps from one entry. `take_reuse_entry`
 * moves an entry out and `put_back` returns it, so two runs cannot try the same entry at once.
 */
#include "engine/backends/linux_worker/worker_reuse.hpp"
#include "base/json/members.hpp"

namespace zarn::engine::backends::linux_worker {

namespace {

using documents::linux_backend::LinuxWorkerTransport;

// Both bounds are compared with `>` before an insertion, so the maps can reach 4 inventories and 8
// entries before `record` empties them.
constexpr std::size_t k_max_inventories = 3;
constexpr std::size_t k_max_reuse_entries = 7;

// Reads a map of path to digest. One digest that is not text refuses the whole inventory, while an
// empty object gives an empty one.
Result<Inventory> inventory_member(const json::Value& request, std::string_view key) {
    const json::Value* value = json::find_member(request, key);
    if (value == nullptr || value->kind() != json::Kind::object) {
        return fail("Invalid worker inventory {}", key);
    }
    Inventory inventory;
    for (const auto& [path, digest] : value->as_object()) {
        if (digest.kind() != json::Kind::string) {
            return fail("Invalid worker inventory {}", key);
        }
        inventory.emplace(path, digest.as_string());
    }
    return inventory;
}

}  // namespace

std::optional<WorkerInventories> WorkerResultMemory::find_worker_inventory(
    const std::string& host_toolchain_key) const {
    std::lock_guard lock(m_inventory_mutex);
    const auto found = m_inventories.find(host_toolchain_key);
    if (found == m_inventories.end()) {
        return std::nullopt;
    }
    // Copied while the lock is held, so a later `record` may clear the map without touching what
    // the caller got.
    return found->second;
}

std::optional<LinuxReuseEntry> WorkerResultMemory::take_reuse_entry(const std::string& cache_key) {
    std::lock_guard lock(m_index_mutex);
    // `extract` unlinks the node, so the entry is moved out without copying its JSON documents.
    auto node = m_index.extract(cache_key);
    if (node.empty()) {
        return std::nullopt;
    }
    return std::move(node.mapped());
}

// Replaces an entry recorded under the key in the meantime. The bound is not applied here but by
// the next `record`.
void WorkerResultMemory::put_back(const std::string& cache_key, LinuxReuseEntry entry) {
    std::lock_guard lock(m_index_mutex);
    m_index.insert_or_assign(cache_key, std::move(entry));
}

Result<void> WorkerResultMemory::record(const std::string& host_toolchain_key, const std::string& cache_key,
                                        LinuxReuseEntry entry) {
    // Both inventories are read before either map changes and before `entry` is moved from, so a
    // failure leaves the memory as it was.
    WorkerInventories inventories{ZARN_TRY(inventory_member(entry.request, "coreFiles")),
                                  ZARN_TRY(inventory_member(entry.request, "sdkFiles"))};
    // The inventory lock is always taken first, so the two locks never wait on each other.
    std::lock_guard inventory_lock(m_inventory_mutex);
    // The size is tested whether or not the key is already present, so with 4 inventories held
    // even a known toolchain starts the map afresh.
    if (m_inventories.size() > k_max_inventories) {
        m_inventories.clear();
    }
    m_inventories.insert_or_assign(host_toolchain_key, std::move(inventories));
    std::lock_guard index_lock(m_index_mutex);
    if (m_index.size() > k_max_reuse_entries) {
        m_index.clear();
    }
    m_index.insert_or_assign(cache_key, std::move(entry));
    return {};
}

std::size_t WorkerResultMemory::reuse_entries() const {
    std::lock_guard lock(m_index_mutex);
    return m_index.size();
}

std::size_t WorkerResultMemory::inventories() const {
    std::lock_guard lock(m_inventory_mutex);
    return m_inventories.size();
}

std::string_view worker_transport_name(LinuxWorkerTransport transport) {
    switch (transport) {
        case LinuxWorkerTransport::docker:
            return "docker";
        case LinuxWorkerTransport::wsl:
            return "wsl";
        case LinuxWorkerTransport::sandbox:
            return "sandbox";
    }
    // Reached only by a value outside the enumerators.
    return "docker";
}

json::Value worker_host_receipt_document(const WorkerHostReceipt& receipt) {
    json::Object document;
    document.set("compileInvoked", receipt.compile_invoked);
    document.set("directMappedExchange", receipt.direct_mapped_exchange);
    document.set("endToEndMs", receipt.end_to_end_ms);
    // The phases follow `compile_invoked` and the reused id follows its own optional; the caller
    // has to set the two consistently.
    if (receipt.compile_invoked) {
        json::Object phases;
        for (const auto& [name, milliseconds] : receipt.host_phases) {
            phases.set(name, milliseconds);
        }
        document.set("hostPhases", std::move(phases));
    }
    document.set("nativeCacheUsed", false);
    document.set("request", receipt.request);
    document.set("requestId", receipt.request_id);
    if (receipt.reuse_of_request_id) {
        document.set("reuseOfRequestId", *receipt.reuse_of_request_id);
    }
    document.set("transport", std::string(worker_transport_name(receipt.transport)));
    document.set("uploadTransportChanged", false);
    document.set("worker", receipt.worker);
    return json::Value(std::move(document));
}

}  // namespace zarn::engine::backends::linux_worker
