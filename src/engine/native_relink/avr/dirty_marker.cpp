/*
 * Creates, rewrites and checks the marker that ties an unfinished transaction to one committed
 * manifest. A marker starts as "prepared" with a run id and the manifest's digest, and each stage
 * change writes the whole marker again. On the way back, check_dirty_marker goes from file type
 * and size to content, then to the contract, and last to the manifest, whose digest must equal the
 * recorded one. Only a missing marker file counts as "no marker"; other failures become refusals.
 */
#include "engine/native_relink/avr/dirty_marker.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "engine/native_relink/avr/manifest_commit.hpp"
#include "engine/native_relink/avr/path_guards.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::native_relink::avr {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;
using documents::NativeRelinkDirtyMarker;

namespace {

// Only membership counts: the contract check searches this list and ignores the order. A stage
// name missing here can still be written, but the marker is then refused when it is checked.
constexpr std::array<std::string_view, 8> k_stages = {
    "prepared",
    "compile",
    "link",
    "objcopy",
    "size",
    "commit-outputs",
    "commit-manifest",
    "commit-library-graph",
};

// A marker may claim at most five minutes in the future.
constexpr std::uint64_t k_future_tolerance_ms = 300'000;

// Gives the wall clock in whole units of Duration, rounded down by the cast.
template <class Duration>
std::uint64_t since_epoch() {
    const auto now = platform::fs::disk::wall_now().time_since_epoch();
    // A clock set before the epoch gives a negative count, which would turn into a huge number as
    // an unsigned value, so it becomes 0.
    return now.count() < 0 ? 0
                           : static_cast<std::uint64_t>(std::chrono::duration_cast<Duration>(now).count());
}

// Accepts 1 to 160 ASCII letters, digits and hyphens. "12-345-0" passes, while "1.2" fails on its
// dot.
bool is_run_id(std::string_view id) {
    return !id.empty() && id.size() <= 160 && std::ranges::all_of(id, [](char c) {
        return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

}  // namespace

// The three numbers joined by hyphens stay within the characters is_run_id accepts. The counter
// keeps ids apart when two calls read the same clock value.
std::string new_native_relink_run_id() {
    return fmt::format("{}-{}-{}", ::getpid(), since_epoch<std::chrono::nanoseconds>(),
                       platform::fs::take_native_relink_counter());
}

std::uint64_t unix_time_ms() {
    return since_epoch<std::chrono::milliseconds>();
}

// The values follow the field order of the struct. The version and the contract string must stay
// equal to what check_dirty_marker_contract expects, or new markers would be refused.
NativeRelinkDirtyMarker prepared_dirty_marker(std::string run_id, std::string manifest_sha256) {
    return NativeRelinkDirtyMarker{3,
                                   std::string(k_avr_engine_contract),
                                   std::move(run_id),
                                   std::move(manifest_sha256),
                                   "prepared",
                                   unix_time_ms()};
}

// The contract is not checked here, so a marker with a bad field is written as it is and refused
// only by check_dirty_marker.
GateResult<void> write_dirty_marker(const fs::path& marker_path, const NativeRelinkDirtyMarker& marker) {
    if (auto written =
            platform::fs::commit_file_atomically(marker_path, json::serialize(marker, json::Layout::pretty));
        !written) {
        return std::unexpected(gate_error_of(std::move(written).error()));
    }
    return {};
}

GateResult<void> advance_dirty_marker_stage(const fs::path& marker_path, NativeRelinkDirtyMarker& marker,
                                            std::string_view stage) {
    // The caller's marker changes before the write, so after a failed write its stage does not
    // tell what is on disk.
    marker.stage = stage;
    return write_dirty_marker(marker_path, marker);
}

GateResult<void> check_dirty_marker_contract(const NativeRelinkDirtyMarker& marker) {
    // All conditions share one refusal, so the message does not tell which field failed. With the
    // clock at 1,000,000 ms, a start from 1 up to 1,300,000 is accepted.
    const bool kept = is_run_id(marker.run_id) && marker.schema_version == 3 &&
                      marker.engine_contract == k_avr_engine_contract &&
                      hash::is_sha256_hex(marker.previous_manifest_sha256) &&
                      std::ranges::find(k_stages, marker.stage) != k_stages.end() &&
                      marker.started_unix_ms >= 1 &&
                      marker.started_unix_ms <= unix_time_ms() + k_future_tolerance_ms;
    if (!kept) {
        return refuse(Code::InvalidManifest,
                      "dirty marker does not match the NativeRelink transaction contract");
    }
    return {};
}

GateResult<std::optional<NativeRelinkDirtyMarker>> check_dirty_marker(const fs::path& marker_path,
                                                                      const fs::path& manifest_path) {
    struct stat status {};
    if (platform::fs::disk::look(marker_path.c_str(), status) != 0) {
        // Other errors, such as a denied folder, must not pass for a missing marker, so they are
        // refused below.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return refuse(Code::InvalidPath, fmt::format("cannot inspect dirty marker: {}",
                                                     platform::fs::SystemError{errno}.text()));
    }
    if (!S_ISREG(status.st_mode) || status.st_size == 0 ||
        static_cast<std::uint64_t>(status.st_size) > documents::k_dirty_marker_max_bytes) {
        return refuse(Code::UnsafeFilesystemEntry, "dirty marker is not a bounded ordinary file");
    }
    // A bare file name has no parent, and the parent is the one managed root that the next check
    // uses.
    if (!marker_path.has_parent_path()) {
        return refuse(Code::InvalidPath, "dirty marker has no parent");
    }
    const fs::path canonical =
        ZARN_TRY(require_within_managed_roots(marker_path, {marker_path.parent_path()}));
    const auto bytes =
        platform::fs::read_regular_file_bounded(canonical, documents::k_dirty_marker_max_bytes);
    if (!bytes) {
        return refuse(Code::InvalidManifest,
                      fmt::format("cannot read dirty marker: {}", bytes.error().message));
    }
    // The size comes from the look before the read, so this must stay ahead of the manifest look,
    // which overwrites the same status.
    if (bytes->size() != static_cast<std::uint64_t>(status.st_size)) {
        return refuse(Code::InvalidManifest, "dirty marker changed while it was being read");
    }
    auto marker = documents::deserialize_native_relink_dirty_marker(*bytes);
    if (!marker) {
        return refuse(Code::InvalidManifest,
                      fmt::format("cannot parse dirty marker: {}", marker.error().message));
    }
    ZARN_TRY(check_dirty_marker_contract(*marker));
    if (platform::fs::disk::look(manifest_path.c_str(), status) != 0) {
        if (errno == ENOENT) {
            return refuse(
                Code::MissingFile,
                "NativeRelink manifest beside dirty marker is missing; the marker cannot authorize cleanup");
        }
        return refuse(Code::InvalidPath, fmt::format("cannot inspect manifest beside dirty marker: {}",
                                                     platform::fs::SystemError{errno}.text()));
    }
    if (!S_ISREG(status.st_mode)) {
        return refuse(Code::UnsafeFilesystemEntry,
                      "NativeRelink manifest beside dirty marker is not an ordinary file");
    }
    const auto manifest = ZARN_TRY(read_native_relink_manifest(manifest_path));
    // The digest covers the manifest's bytes, so even a change of white space breaks the binding.
    if (manifest.second != marker->previous_manifest_sha256) {
        return refuse(Code::InvalidManifest,
                      "dirty marker is not bound to the current NativeRelink manifest");
    }
    return *std::move(marker);
}

}  // namespace zarn::engine::native_relink::avr
