/*
 * Runs the checks on one package folder in a fixed order and gathers their findings in a single
 * report. The parsed manifest is passed by pointer to the steps that need it, and a null pointer
 * stands for a manifest that could not be used, so the later steps still run and one pass shows as
 * many problems as it can. The package id found early is reused by the block catalog check, and
 * the content hash is taken near the end. The status is settled last, after the final finding has
 * been added.
 */
#include "app/quality/gate/quality_gate.hpp"

#include <array>

#include <fmt/format.h>

#include "app/quality/block_packages/block_catalog.hpp"
#include "app/quality/block_packages/block_documents.hpp"
#include "app/quality/block_packages/block_findings.hpp"
#include "app/quality/content/package_content.hpp"
#include "app/quality/gate/discovery_advice.hpp"
#include "app/quality/gate/hardware_validation.hpp"
#include "app/quality/gate/package_files.hpp"
#include "app/quality/identifiers/package_identifiers.hpp"
#include "app/quality/report/quality_report.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::quality {

namespace {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;
using records::PackageQualityReport;

// "library.json" is read whole; real ones are a few KiB.
constexpr std::size_t k_max_library_manifest_bytes = 1024 * 1024;

// The parsed "library.json" object; none (after its finding) when it is missing or not an object.
std::optional<json::Value> read_library_manifest(const stdfs::path& root, PackageQualityReport& report) {
    Result<std::string> text = read_package_document(root / "library.json", k_max_library_manifest_bytes);
    // Oversized text is turned into a failed result here, so it shares the
    // "missing-library-manifest" finding with a file that cannot be read, and the parser is not
    // run on it.
    if (text && text->size() > k_max_library_manifest_bytes) {
        text = fail("the file is larger than {} bytes", k_max_library_manifest_bytes);
    }
    if (!text) {
        push_quality_check_owned(report, "missing-library-manifest", "error",
                                 "Cannot read library.json: " + text.error().message);
        return std::nullopt;
    }
    // A UTF-8 byte-order mark takes three bytes, so text of two bytes or fewer cannot hold one and
    // is parsed as it stands.
    Result<json::Value> value = json::parse(text->size() > 2 ? text::strip_utf8_bom(*text) : *text);
    if (!value) {
        push_quality_check_owned(report, "invalid-library-manifest", "error",
                                 "library.json is invalid: " + value.error().message);
        return std::nullopt;
    }
    if (value->kind() != json::Kind::object) {
        push_quality_check(report, "invalid-library-manifest", "error",
                           "library.json must be a JSON object.");
        return std::nullopt;
    }
    push_quality_check(report, "library-manifest", "passed", "library.json is valid JSON.");
    return std::move(*value);
}

// Accepts a null manifest and then reports the id as missing too, so a package without
// "library.json" gets two errors. An id that is absent, not a string or blank ends in the same
// finding.
void check_package_id(const json::Object* manifest, PackageQualityReport& report) {
    const std::string* id = manifest != nullptr ? json::find_string(*manifest, "id") : nullptr;
    const std::string_view trimmed = id != nullptr ? text::trim_white_space(*id) : std::string_view();
    if (trimmed.empty()) {
        push_quality_check(report, "missing-package-id", "error", "library.json requires a non-empty id.");
        return;
    }
    // Stored before the id is validated, so a report that rejects the id still names the package,
    // and the block catalog check receives the same text.
    report.package_id = std::string(trimmed);
    if (is_valid_package_identifier(trimmed, true)) {
        push_quality_check_owned(report, "package-id", "passed",
                                 fmt::format("Package id '{}' is path-safe.", trimmed));
    } else {
        push_quality_check_owned(
            report, "invalid-package-id", "error",
            fmt::format("Package id '{}' must start with an ASCII letter or digit and contain "
                        "only letters, digits, '.', '_' or '-'.",
                        trimmed));
    }
}

void check_images(const stdfs::path& root, const json::Object& manifest, PackageQualityReport& report) {
    const std::array<std::pair<std::string_view, std::string_view>, 2> images{{
        {"vendor_logo", "invalid-vendor-logo"},
        {"icon", "invalid-library-icon"},
    }};
    for (const auto& [member, code] : images) {
        // An absent member is fine and leaves no finding. One that is present but not a string, or
        // that does not resolve to an acceptable image, gets a warning, since both images are
        // optional.
        if (manifest.find(member) == nullptr) {
            continue;
        }
        const std::string* path = json::find_string(manifest, member);
        if (path == nullptr || !resolve_package_file(root, *path)) {
            push_quality_check_owned(
                report, code, "warning",
                fmt::format("The optional {} is unavailable. Use a local PNG, SVG, WebP or JPEG "
                            "inside the library package (up to 256 KiB).",
                            member == "icon" ? "library icon" : "vendor logo"));
        }
    }
}

void check_metadata(const stdfs::path& root, const json::Object& manifest, PackageQualityReport& report) {
    check_images(root, manifest, report);
    for (const std::string_view member : {"name", "version"}) {
        if (!is_non_blank_text(manifest.find(member))) {
            push_quality_check_owned(report, "missing-library-metadata", "error",
                                     fmt::format("library.json requires a non-empty '{}'.", member));
        }
    }
    // Judged apart from the presence test above. A blank version string therefore gets both
    // "missing-library-metadata" and "invalid-version", while a numeric one such as 3 gets just
    // the first, because there is no string to examine.
    if (const std::string* version = json::find_string(manifest, "version")) {
        // The test uses the trimmed version, while both messages quote it as the manifest wrote
        // it.
        if (text::is_semantic_version(text::trim_white_space(*version))) {
            push_quality_check_owned(report, "semantic-version", "passed",
                                     fmt::format("Version {} is valid SemVer.", *version));
        } else {
            push_quality_check_owned(report, "invalid-version", "error",
                                     fmt::format("library.json version '{}' is not valid SemVer.", *version));
        }
    }
    // One non-blank member of the three is enough, so "sentence" alone satisfies the check.
    const bool described = is_non_blank_text(manifest.find("description")) ||
                           is_non_blank_text(manifest.find("sentence")) ||
                           is_non_blank_text(manifest.find("paragraph"));
    if (described) {
        push_quality_check(report, "package-description", "passed", "Package description is present.");
    } else {
        push_quality_check(report, "missing-description", "warning",
                           "Add description, sentence or paragraph metadata for human and AI discovery.");
    }
    // Used purely as a presence test; the joined text is dropped. An author of [] or " " yields no
    // names, so "maintainer" is tried next.
    if (join_with_commas(manifest.find("author")) || join_with_commas(manifest.find("maintainer"))) {
        push_quality_check(report, "package-author", "passed", "Package author or maintainer is present.");
    } else {
        push_quality_check(report, "missing-author", "warning",
                           "Add author or maintainer metadata so third-party ownership is traceable.");
    }
    // The block is optional, so its absence adds no finding. Once present it must validate, and a
    // failure is an error, not a warning. The passing message counts the targets the validator
    // returned.
    if (const json::Value* validation = manifest.find("hardware_validation")) {
        const auto targets = validate_hardware_validation(root, *validation);
        if (targets) {
            push_quality_check_owned(
                report, "author-hardware-validation", "passed",
                fmt::format("{} author-declared board validation record(s) are structurally "
                            "valid; this is not Zarn certification.",
                            targets->size()));
        } else {
            push_quality_check_owned(report, "invalid-hardware-validation", "error", targets.error());
        }
    }
}

// A scan error becomes a single finding and no bundled library is looked at further. An empty scan
// adds nothing, so packages that bundle no libraries show no trace of this step.
void check_bundled_libraries(const stdfs::path& root, PackageQualityReport& report) {
    const auto libraries = scan_bundled_arduino_libraries(root);
    if (!libraries) {
        push_quality_check_owned(report, "invalid-bundled-arduino-roots", "error", libraries.error());
        return;
    }
    if (libraries->empty()) {
        return;
    }
    push_quality_check_owned(
        report, "bundled-arduino-roots", "passed",
        fmt::format("包含 {} 个完整 Arduino 库目录；保留各自源码与元数据。", libraries->size()));
    for (const stdfs::path& library : *libraries) {
        // Passes no manifest, because the one parsed earlier describes the outer package and not
        // the library nested in it.
        advise_library_properties(library, nullptr, report);
    }
}

void check_license(const stdfs::path& root, PackageQualityReport& report) {
    // The first name found ends the search, so a package with several of these files still gets
    // one "license" finding. Content is not read, so an empty COPYING passes.
    for (const std::string_view name : {"LICENSE", "LICENSE.txt", "LICENSE.md", "COPYING"}) {
        if (disk::is_file(root / name)) {
            push_quality_check(report, "license", "passed", "A package license file is present.");
            return;
        }
    }
    push_quality_check(report, "missing-license", "warning",
                       "No LICENSE or COPYING file was found at the package root.");
}

}  // namespace

PackageQualityReport run_package_quality_gate(const stdfs::path& package_root, BlockManifest block_manifest) {
    // Settles the package kind before any file is read, so the report carries it even when the
    // manifest turns out to be unusable.
    const bool block_library =
        block_manifest == BlockManifest::required || disk::is_file(package_root / "zarn-blocks.json");
    PackageQualityReport report =
        new_package_quality_report(block_library ? "block-library" : "arduino-library");
    const std::optional<json::Value> manifest_value = read_library_manifest(package_root, report);
    // Points into `manifest_value`, which must stay alive and unchanged for as long as the checks
    // below use the pointer.
    const json::Object* manifest = manifest_value ? &manifest_value->as_object() : nullptr;
    check_package_id(manifest, report);
    if (manifest != nullptr) {
        check_metadata(package_root, *manifest, report);
    }
    advise_library_properties(package_root, manifest, report);
    check_bundled_libraries(package_root, report);
    // Looks for the file again instead of using `block_library`, which is also true when the
    // caller requires a block manifest that is not there. That case must reach the error branch
    // below.
    if (disk::is_file(package_root / "zarn-blocks.json")) {
        // Depends on `check_package_id` having run. When no id was found, the catalog check gets
        // an empty string.
        check_block_catalog(package_root, report.package_id.value_or(""), report);
    } else if (block_manifest == BlockManifest::required) {
        push_quality_check(report, "missing-block-manifest", "error",
                           "A block library import requires zarn-blocks.json at the package root.");
    } else {
        push_quality_check(report, "block-contract-optional", "passed",
                           "No Blockly contract is declared; package is treated as an Arduino-only library.");
    }
    check_license(package_root, report);
    // On failure the report keeps no content identity and carries the hashing error as a finding;
    // the gate still returns a report.
    if (Result<std::string> identity = compute_package_content_sha256(package_root)) {
        report.source_content_sha256 = std::move(*identity);
        push_quality_check(report, "content-hash", "passed",
                           "Package contents were fingerprinted with SHA-256.");
    } else {
        push_quality_check_owned(report, "content-hash-failed", "error", std::move(identity.error().message));
    }
    // Has to follow the last push, because a finding added afterwards would not be reflected in
    // the status.
    finalize_quality_status(report);
    return report;
}

Result<PackageQualityReport> gate_package_folder(const stdfs::path& package_root,
                                                 const LocalPackageLimits& limits,
                                                 BlockManifest block_manifest) {
    // The limits come first because the gate reads documents and hashes the folder's contents. A
    // refusal returns from here as an error, so the caller gets no report at all, unlike a failed
    // gate, which is returned as a value.
    ZARN_TRY(check_local_package_limits(package_root, limits));
    return run_package_quality_gate(package_root, block_manifest);
}

}  // namespace zarn::app::quality
