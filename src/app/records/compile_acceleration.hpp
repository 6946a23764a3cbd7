#pragma once

#include <cstdint>
#include <string>

#include "base/json/codec.hpp"

namespace zarn::app::records {

// The compile feedback receipt, the cache-clearing result and the build progress payload. The
// acceleration settings and the prewarm hotset are the engine's documents; the log stream payload
// is the logger's record.

// The feedback service's acknowledgement of a submitted report (its reply's member "receipt").
struct Receipt {
    std::string report_id;
    std::string received_at;  // as the service states it

    friend bool operator==(const Receipt&, const Receipt&) = default;
};

// The result of the three cache-clearing commands; only written.
struct CompileCacheClearResult {
    std::string fqbn;
    std::uint64_t removed_entries = 0;
    std::uint64_t removed_bytes = 0;
    bool force_rebuild_pending = false;
    std::string
        reset_scope;  // "exact-full-fqbn", "first-project-full-fqbn", "ready-install-project-full-fqbn"
    bool ccache_store_preserved = false;
    bool prebuilt_core_preserved = false;
    bool prebuilt_core_validated = false;
    bool force_ccache_recache = false;

    friend bool operator==(const CompileCacheClearResult&, const CompileCacheClearResult&) = default;
};

// The payload of the "build-progress" event.
struct BuildProgressPayload {
    float percentage = 0;  // written as null when not finite
    std::string message;

    friend bool operator==(const BuildProgressPayload&, const BuildProgressPayload&) = default;
};

const json::Record<Receipt>& json_record(json::Tag<Receipt>);
const json::Record<CompileCacheClearResult>& json_record(json::Tag<CompileCacheClearResult>);
const json::Record<BuildProgressPayload>& json_record(json::Tag<BuildProgressPayload>);

}  // namespace zarn::app::records
