/*
 * Commits a library relink manifest to disk, condenses it into one log line, and loads it back
 * under a hash check. Writing turns the manifest into bytes, commits them, and hashes those same
 * bytes for the summary. Loading takes that hash from the caller and parses the file only once its
 * type, size and bytes have passed.
 */
#include "engine/native_relink/esp32/evidence_summary.hpp"

#include <sys/stat.h>

#include <system_error>

#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "engine/documents/esp32_evidence.hpp"
#include "engine/native_relink/esp32/library_manifest.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using documents::Esp32LibraryNativeRelinkEvidence;
using documents::Esp32LibraryRelinkManifest;

// Version of the summary record itself. The manifest's own version is stored beside it in a
// separate field.
constexpr std::uint32_t k_summary_schema = 1;

Result<Esp32LibraryNativeRelinkEvidence> summary_record(const Esp32LibraryRelinkManifest& manifest,
                                                        std::string manifest_sha256) {
    Esp32LibraryNativeRelinkEvidence record;
    record.schema_version = k_summary_schema;
    record.evidence_contract = manifest.evidence_contract;
    record.manifest_schema_version = manifest.schema_version;
    record.manifest_sha256 = std::move(manifest_sha256);
    record.property_contract_sha256 = manifest.property_contract_sha256;
    record.command_graph_sha256 = manifest.command_graph_sha256;
    // Hashes the serialized list of roots, so a change in a root's recorded values or in the order
    // of the roots gives another digest.
    record.library_tree_sha256 = hash::sha256_hex(json::serialize(manifest.library_roots));
    record.library_root_count = json::usize{manifest.library_roots.size()};
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    for (const auto& root : manifest.library_roots) {
        // The builtin returns true when the sum does not fit. The counts come from the manifest,
        // and a wrapped total would look like a valid small one, so the summary fails instead.
        if (__builtin_add_overflow(files, root.file_count.value, &files)) {
            return fail("ESP32 library-tree file count overflowed");
        }
        if (__builtin_add_overflow(bytes, root.total_bytes, &bytes)) {
            return fail("ESP32 library-tree byte count overflowed");
        }
    }
    record.library_file_count = json::usize{files};
    record.library_total_bytes = bytes;
    record.ordered_link_inputs_sha256 = manifest.ordered_link_inputs_sha256;
    record.native_link_argv_sha256 = manifest.native_link.argv_sha256;
    record.native_link_executable_sha256 = manifest.native_link.executable.sha256;
    record.native_link_response_graph_sha256 = manifest.native_link.response_graph_sha256;
    record.native_link_response_file_count = json::usize{manifest.native_link.response_files.size()};
    return record;
}

}  // namespace

Error esp32_evidence_error(const Esp32LibraryRelinkError& error) {
    return Error{error.text()};
}

Result<Esp32LibraryEvidenceSummary> summarize_esp32_library_evidence(const fs::path& manifest_path,
                                                                     Esp32LibraryRelinkManifest manifest) {
    // Runs before the commit, so a manifest the writer refuses leaves no file behind.
    auto bytes = write_esp32_library_manifest(manifest);
    if (!bytes) {
        return std::unexpected(esp32_evidence_error(bytes.error()));
    }
    if (auto committed = platform::fs::commit_file_atomically(manifest_path, *bytes); !committed) {
        return fail("cannot atomically commit ESP32 library manifest: " + committed.error().message);
    }
    // Hashes the exact bytes that were committed, which is what lets load_esp32_library_manifest
    // compare the file with this value later.
    const Esp32LibraryNativeRelinkEvidence record =
        ZARN_TRY(summary_record(manifest, hash::sha256_hex(*bytes)));
    // The summary's keys are written in byte order, which is also the order a reader expects.
    std::string line = std::string(documents::k_esp32_native_relink_evidence_prefix) +
                       json::serialize(record, json::Layout::compact_sorted);
    return Esp32LibraryEvidenceSummary{record.manifest_sha256, std::move(line)};
}

Result<Esp32LibraryRelinkManifest> load_esp32_library_manifest(const fs::path& path,
                                                               std::string_view expected_sha256) {
    // Checked before the disk is touched, so a malformed hash is reported as such even when the
    // file is absent too.
    if (!hash::is_sha256_hex(expected_sha256)) {
        return fail("ESP32 library manifest hash is malformed");
    }
    struct stat status {};
    // Looks at the entry itself and not at a link's target, so a link fails the ordinary-file test
    // below even if it leads to a valid manifest. errno is read straight away, before another call
    // can change it.
    if (platform::fs::disk::look(path.c_str(), status) != 0) {
        return fail_with_cause("ESP32 library manifest is unavailable",
                               Error{platform::fs::SystemError{errno}.text()});
    }
    if (!S_ISREG(status.st_mode)) {
        return fail("ESP32 library manifest is not an ordinary file");
    }
    // One byte over the bound is read so that the reader reports an over-long manifest by its length.
    auto bytes = platform::fs::read_regular_file_bounded(path, documents::k_esp32_library_relink_manifest_max_bytes + 1);
    if (!bytes) {
        return fail_with_cause("ESP32 library manifest cannot be read", std::move(bytes.error()));
    }
    // Compared before parsing, so the reader sees only the recorded bytes. The same JSON with one
    // extra space is already refused.
    if (hash::sha256_hex(*bytes) != expected_sha256) {
        return fail("ESP32 library manifest does not match BuildMeta");
    }
    auto manifest = read_esp32_library_manifest(*bytes);
    if (!manifest) {
        return std::unexpected(esp32_evidence_error(manifest.error()));
    }
    return *std::move(manifest);
}

}  // namespace zarn::engine::native_relink::esp32
