/*
 * Defines the JSON form of the diagnostic bundle: the export request with its items and privacy
 * options, the manifest with its file records and summary, and the results of exporting and
 * inspecting. The request and the manifest both refer to the privacy table, and the manifest also
 * refers to the tables for the summary and the files. Every record here rejects unknown members,
 * so a new key must be added to its table before input carrying it can be read. The tables are
 * statics built on first call and shared as const.
 */
#include "app/records/diagnostic_bundle.hpp"

namespace zarn::app::records {

using json::member;

namespace {

// Applies to reading: the key may be absent, and the member then keeps the default its struct
// gives it.
constexpr json::MemberOptions k_defaulted{.presence = json::Presence::defaulted};
// Left out of the written record when none, as the bundle manifest's file records are.
constexpr json::MemberOptions k_omitted{.none = json::NoneForm::omitted};

}  // namespace

const json::Record<DiagnosticPrivacyOptions>& json_record(json::Tag<DiagnosticPrivacyOptions>) {
    using Privacy = DiagnosticPrivacyOptions;
    // Each flag defaults on its own, so a request may send redactWifi alone and leave the other
    // three at their struct defaults. A misspelt flag is refused, which keeps a caller from
    // believing that a redaction was set when its key was merely skipped.
    static const json::Record<Privacy> record{
        "DiagnosticPrivacyOptions",
        {member<&Privacy::redact_wifi>("redactWifi", k_defaulted),
         member<&Privacy::redact_username>("redactUsername", k_defaulted),
         member<&Privacy::redact_paths>("redactPaths", k_defaulted),
         member<&Privacy::redact_serial_content>("redactSerialContent", k_defaulted)},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Enumeration<DiagnosticBundleItemKind>& json_enumeration(json::Tag<DiagnosticBundleItemKind>) {
    using Kind = DiagnosticBundleItemKind;
    // The words are matched as written here, with underscores, as in generated_source. A kind
    // added to the enum also needs its pair in this list.
    static const json::Enumeration<Kind> enumeration{"DiagnosticBundleItemKind",
                                                     {{Kind::project, "project"},
                                                      {Kind::generated_source, "generated_source"},
                                                      {Kind::source_map, "source_map"},
                                                      {Kind::compile_log, "compile_log"},
                                                      {Kind::upload_log, "upload_log"},
                                                      {Kind::serial_log, "serial_log"},
                                                      {Kind::artifact_manifest, "artifact_manifest"},
                                                      {Kind::board_manifest, "board_manifest"},
                                                      {Kind::environment, "environment"},
                                                      {Kind::other, "other"}}};
    return enumeration;
}

const json::Record<DiagnosticBundleItem>& json_record(json::Tag<DiagnosticBundleItem>) {
    using Item = DiagnosticBundleItem;
    // required is the one member that falls back to a default when its key is absent. The key is
    // archivePath, so an item sent with archive_path is refused as having an unknown member.
    static const json::Record<Item> record{
        "DiagnosticBundleItem",
        {member<&Item::id>("id"), member<&Item::role>("role"), member<&Item::archive_path>("archivePath"),
         member<&Item::path>("path"), member<&Item::content>("content"),
         member<&Item::required>("required", k_defaulted)},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<DiagnosticBundleExportRequest>& json_record(json::Tag<DiagnosticBundleExportRequest>) {
    using Request = DiagnosticBundleExportRequest;
    // outputPath and contentLevel carry no default and must come from the caller. privacy, context
    // and items may be left out, so a request with just the first two keys can be read, with the
    // rest at their defaults.
    static const json::Record<Request> record{
        "DiagnosticBundleExportRequest",
        {member<&Request::output_path>("outputPath"), member<&Request::content_level>("contentLevel"),
         member<&Request::privacy>("privacy", k_defaulted), member<&Request::context>("context", k_defaulted),
         member<&Request::items>("items", k_defaulted)},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<DiagnosticSummaryZh>& json_record(json::Tag<DiagnosticSummaryZh>) {
    using Summary = DiagnosticSummaryZh;
    // No member has options here, so the summary names no fallback for a missing key. The export
    // result, the inspection and the manifest all carry a member under the key summary.
    static const json::Record<Summary> record{
        "DiagnosticSummaryZh",
        {member<&Summary::title>("title"), member<&Summary::content_level>("contentLevel"),
         member<&Summary::board>("board"), member<&Summary::core>("core"), member<&Summary::fqbn>("fqbn"),
         member<&Summary::flash>("flash"), member<&Summary::missing_core>("missingCore"),
         member<&Summary::failure_stage>("failureStage"),
         member<&Summary::source_included>("sourceIncluded")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<DiagnosticBundleFileRecord>& json_record(json::Tag<DiagnosticBundleFileRecord>) {
    using File = DiagnosticBundleFileRecord;
    // The k_omitted members are the facts a file record may lack. A record with none of the five
    // is written without archivePath, sourcePath, size, sha256 and note, rather than with nulls.
    // redacted may be absent when read and then takes its default.
    static const json::Record<File> record{
        "DiagnosticBundleFileRecord",
        {member<&File::item_id>("itemId"), member<&File::role>("role"), member<&File::status>("status"),
         member<&File::archive_path>("archivePath", k_omitted),
         member<&File::source_path>("sourcePath", k_omitted), member<&File::size>("size", k_omitted),
         member<&File::sha256>("sha256", k_omitted), member<&File::redacted>("redacted", k_defaulted),
         member<&File::note>("note", k_omitted)},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<DiagnosticBundleManifest>& json_record(json::Tag<DiagnosticBundleManifest>) {
    using Manifest = DiagnosticBundleManifest;
    // privacy and context are listed without k_defaulted, unlike in the export request: the
    // request may leave them to defaults, while the manifest states the values themselves. Because
    // unknown members are rejected, a key added by a writer makes the manifest unreadable to a
    // reader whose table lacks it.
    static const json::Record<Manifest> record{
        "DiagnosticBundleManifest",
        {member<&Manifest::schema_version>("schemaVersion"), member<&Manifest::generated_by>("generatedBy"),
         member<&Manifest::generated_at>("generatedAt"), member<&Manifest::content_level>("contentLevel"),
         member<&Manifest::privacy>("privacy"), member<&Manifest::context>("context"),
         member<&Manifest::summary>("summary"), member<&Manifest::files>("files"),
         member<&Manifest::warnings>("warnings"), member<&Manifest::network_used>("networkUsed"),
         member<&Manifest::upload_performed>("uploadPerformed")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<DiagnosticBundleExportResult>& json_record(json::Tag<DiagnosticBundleExportResult>) {
    using Result = DiagnosticBundleExportResult;
    // missingItems and omittedItems are separate lists, so a caller that wants to account for
    // everything not included has to look at both.
    static const json::Record<Result> record{
        "DiagnosticBundleExportResult",
        {member<&Result::output_path>("outputPath"), member<&Result::included_files>("includedFiles"),
         member<&Result::missing_items>("missingItems"), member<&Result::omitted_items>("omittedItems"),
         member<&Result::warnings>("warnings"), member<&Result::summary>("summary")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<DiagnosticBundleInspection>& json_record(json::Tag<DiagnosticBundleInspection>) {
    using Inspection = DiagnosticBundleInspection;
    // Shares includedFiles, missingItems, warnings and summary with the export result, but has no
    // omittedItems or outputPath. schemaVersion, networkUsed and uploadPerformed use the same keys
    // as the manifest, so a rename there should be made here too.
    static const json::Record<Inspection> record{
        "DiagnosticBundleInspection",
        {member<&Inspection::valid>("valid"), member<&Inspection::schema_version>("schemaVersion"),
         member<&Inspection::included_files>("includedFiles"),
         member<&Inspection::missing_items>("missingItems"), member<&Inspection::warnings>("warnings"),
         member<&Inspection::summary>("summary"), member<&Inspection::network_used>("networkUsed"),
         member<&Inspection::upload_performed>("uploadPerformed")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

}  // namespace zarn::app::records
