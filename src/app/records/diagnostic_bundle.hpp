#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/projects/state_documents/diagnostic_context.hpp"
#include "base/json/codec.hpp"

namespace zarn::app::records {

using projects::state_documents::DiagnosticContentLevel;
using projects::state_documents::DiagnosticContext;

// The records of a diagnostic bundle: the export request, the bundle's "diagnostic-manifest.json"
// and "summary.zh-CN.json", and the export and inspection results. Every record refuses unknown
// members; optional members read absent or null as none and are written as null.

// Which kinds of content the export blanks out; each option is on unless the UI turns it off.
struct DiagnosticPrivacyOptions {
    bool redact_wifi = true;
    bool redact_username = true;
    bool redact_paths = true;
    bool redact_serial_content = true;

    friend bool operator==(const DiagnosticPrivacyOptions&, const DiagnosticPrivacyOptions&) = default;
};

enum class DiagnosticBundleItemKind {
    project,
    generated_source,
    source_map,
    compile_log,
    upload_log,
    serial_log,
    artifact_manifest,
    board_manifest,
    environment,
    other,
};

// One item the UI asks to put into the bundle: a file (`path`) or a text (`content`).
struct DiagnosticBundleItem {
    std::string id;
    DiagnosticBundleItemKind role = DiagnosticBundleItemKind::other;
    std::string archive_path;
    std::optional<std::string> path;
    std::optional<std::string> content;
    bool required = false;

    friend bool operator==(const DiagnosticBundleItem&, const DiagnosticBundleItem&) = default;
};

struct DiagnosticBundleExportRequest {
    std::string output_path;
    DiagnosticContentLevel content_level = DiagnosticContentLevel::no_source;
    DiagnosticPrivacyOptions privacy;
    DiagnosticContext context;
    std::vector<DiagnosticBundleItem> items;

    friend bool operator==(const DiagnosticBundleExportRequest&,
                           const DiagnosticBundleExportRequest&) = default;
};

// The readable summary; its texts are Chinese and `content_level` is a description.
struct DiagnosticSummaryZh {
    std::string title;
    std::string content_level;
    std::string board;
    std::string core;
    std::string fqbn;
    std::string flash;
    bool missing_core = false;
    std::string failure_stage;
    bool source_included = false;

    friend bool operator==(const DiagnosticSummaryZh&, const DiagnosticSummaryZh&) = default;
};

// What became of one requested item. `status` is one of "included", "missing",
// "omitted_by_level", "omitted_serial_content", "omitted_too_large",
// "omitted_unredactable_binary", "omitted_unsafe_path".
struct DiagnosticBundleFileRecord {
    std::string item_id;
    DiagnosticBundleItemKind role = DiagnosticBundleItemKind::other;
    std::string status;
    std::optional<std::string> archive_path;
    std::optional<std::string> source_path;
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;
    bool redacted = false;
    std::optional<std::string> note;

    friend bool operator==(const DiagnosticBundleFileRecord&, const DiagnosticBundleFileRecord&) = default;
};

inline constexpr std::uint32_t k_diagnostic_manifest_schema_version = 1;

// "diagnostic-manifest.json"; every member is required on reading.
struct DiagnosticBundleManifest {
    std::uint32_t schema_version = k_diagnostic_manifest_schema_version;
    std::string generated_by;  // "Zarn"
    std::string generated_at;
    DiagnosticContentLevel content_level = DiagnosticContentLevel::no_source;
    DiagnosticPrivacyOptions privacy;
    DiagnosticContext context;
    DiagnosticSummaryZh summary;
    std::vector<DiagnosticBundleFileRecord> files;
    std::vector<std::string> warnings;
    bool network_used = false;
    bool upload_performed = false;

    friend bool operator==(const DiagnosticBundleManifest&, const DiagnosticBundleManifest&) = default;
};

struct DiagnosticBundleExportResult {
    std::string output_path;
    std::uint64_t included_files = 0;
    std::uint64_t missing_items = 0;
    std::uint64_t omitted_items = 0;
    std::vector<std::string> warnings;
    DiagnosticSummaryZh summary;

    friend bool operator==(const DiagnosticBundleExportResult&,
                           const DiagnosticBundleExportResult&) = default;
};

struct DiagnosticBundleInspection {
    bool valid = false;
    std::uint32_t schema_version = 0;
    std::uint64_t included_files = 0;
    std::uint64_t missing_items = 0;
    std::vector<std::string> warnings;
    DiagnosticSummaryZh summary;
    bool network_used = false;
    bool upload_performed = false;

    friend bool operator==(const DiagnosticBundleInspection&, const DiagnosticBundleInspection&) = default;
};

const json::Record<DiagnosticPrivacyOptions>& json_record(json::Tag<DiagnosticPrivacyOptions>);
const json::Enumeration<DiagnosticBundleItemKind>& json_enumeration(json::Tag<DiagnosticBundleItemKind>);
const json::Record<DiagnosticBundleItem>& json_record(json::Tag<DiagnosticBundleItem>);
const json::Record<DiagnosticBundleExportRequest>& json_record(json::Tag<DiagnosticBundleExportRequest>);
const json::Record<DiagnosticSummaryZh>& json_record(json::Tag<DiagnosticSummaryZh>);
const json::Record<DiagnosticBundleFileRecord>& json_record(json::Tag<DiagnosticBundleFileRecord>);
const json::Record<DiagnosticBundleManifest>& json_record(json::Tag<DiagnosticBundleManifest>);
const json::Record<DiagnosticBundleExportResult>& json_record(json::Tag<DiagnosticBundleExportResult>);
const json::Record<DiagnosticBundleInspection>& json_record(json::Tag<DiagnosticBundleInspection>);

}  // namespace zarn::app::records
