/*
 * Reads stored NativeRelink manifests and hands out just the parts a later build step needs. Each
 * reader takes the same path: a bounded read, JSON decoding, the family's validation, then its own
 * demands on the content. Nothing is moved out of a manifest until these have passed, so a caller
 * gets either checked values or an error. Two readers share the AVR document and its validation,
 * while the SAMD one has its own of both.
 */
#include "engine/pipeline/native_relink_manifests/manifest_readers.hpp"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "engine/native_relink/avr/manifest_validation.hpp"
#include "engine/native_relink/gate_error.hpp"
#include "engine/native_relink/samd/manifest_check.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::pipeline {

namespace fs = std::filesystem;

namespace {

// The manifest's bytes, when the path is an ordinary file of at most 1 MiB that is no link. The reader
// names itself in the refusal of such a file.
Result<std::string> read_bounded_manifest(const fs::path& path, std::string_view family,
                                          std::string_view reader) {
    struct stat status {};
    if (platform::fs::disk::look(path.c_str(), status) != 0) {
        return fail_with_cause(fmt::format("{} manifest is unavailable: {}", family, path.string()),
                               Error{std::strerror(errno)});
    }
    // An empty file is refused along with oversized ones and entries that are not regular files. A
    // file of exactly the maximum size still passes.
    if (!S_ISREG(status.st_mode) || status.st_size == 0 ||
        static_cast<std::uint64_t>(status.st_size) > documents::k_native_relink_manifest_max_bytes) {
        return fail("{} manifest is not a bounded ordinary file", reader);
    }
    // The limit is given again because the file can grow between the look above and this read.
    return platform::fs::read_regular_file_bounded(path, documents::k_native_relink_manifest_max_bytes);
}

}  // namespace

Result<NativeRelinkBaseline> read_relink_manifest_size_summary(const fs::path& path) {
    const std::string text = ZARN_TRY(read_bounded_manifest(path, "NativeRelink", "NativeRelink"));
    auto manifest = documents::deserialize_native_relink_manifest(text);
    if (!manifest) {
        return fail_with_cause("NativeRelink manifest JSON is invalid", std::move(manifest.error()));
    }
    if (const auto checked = native_relink::avr::validate_native_relink_manifest(*manifest); !checked) {
        return std::unexpected(native_relink::gate_error_to_error(checked.error()));
    }
    // A manifest can pass validation and still lack a summary, so this reader asks for one itself.
    if (manifest->outputs.size_summary.empty()) {
        return fail("NativeRelink manifest has no previous size summary");
    }
    // Takes the summary and include analysis out of the manifest; the library roots stay in place
    // and are read just below.
    NativeRelinkBaseline baseline{
        std::move(manifest->outputs.size_summary), {}, std::move(manifest->include_analysis)};
    for (const auto& root : manifest->library_roots) {
        baseline.library_roots.emplace_back(root.canonical_path, true);
    }
    return baseline;
}

Result<GraphTransitionPriorEvidence> read_graph_transition_prior_evidence(const fs::path& path) {
    const std::string text =
        ZARN_TRY(read_bounded_manifest(path, "NativeRelink", "NativeRelink graph transition"));
    auto manifest = documents::deserialize_native_relink_manifest(text);
    if (!manifest) {
        return fail_with_cause("NativeRelink graph transition manifest JSON is invalid",
                               std::move(manifest.error()));
    }
    if (const auto checked = native_relink::avr::validate_native_relink_manifest(*manifest); !checked) {
        return std::unexpected(native_relink::gate_error_to_error(checked.error()));
    }
    // All three must hold: certified access, a size summary, and a signature that is more than
    // white space. A probe manifest is therefore refused even when its other fields are filled.
    // Trimming serves the test alone, and the signature is handed on as stored.
    if (manifest->access_mode != "certified" || manifest->outputs.size_summary.empty() ||
        text::trim_white_space(manifest->dependency_content_signature).empty()) {
        return fail("NativeRelink graph transition requires certified prior evidence");
    }
    return GraphTransitionPriorEvidence{std::move(manifest->outputs.size_summary),
                                        std::move(manifest->dependency_content_signature)};
}

Result<documents::SamdResourceSummary> read_samd_native_relink_manifest(const fs::path& path) {
    const std::string text = ZARN_TRY(read_bounded_manifest(path, "SAMD NativeRelink", "SAMD NativeRelink"));
    auto manifest = documents::deserialize_samd_native_relink_manifest(text);
    if (!manifest) {
        return fail_with_cause("SAMD NativeRelink manifest JSON is invalid", std::move(manifest.error()));
    }
    // The SAMD check has its own error type, so its display text becomes the message instead of
    // going through the gate error conversion used above.
    if (const auto checked = native_relink::samd::check_samd_manifest(*manifest); !checked) {
        return fail(native_relink::samd::display_text(checked.error()));
    }
    return std::move(manifest->outputs.resource);
}

}  // namespace zarn::engine::pipeline
