/*
 * Defines the JSON form of a project submission on its way through export and inspection: the
 * request, the manifest, the result of the export and the result of an inspection. The source
 * scope appears in all four, and the manifest and the inspection also say what generated the
 * package. Every record refuses unknown members, so a new member needs its row here before anyone
 * may send it. The tables settle names and presence only; rules that link several members have to
 * be enforced by the code that uses the records.
 */
#include "app/records/project_submission_package.hpp"

namespace zarn::app::records {

using json::member;

const json::Enumeration<ProjectSourceScope>& json_enumeration(json::Tag<ProjectSourceScope>) {
    using Scope = ProjectSourceScope;
    // The words are the outside form, not the enumerators' numbers, so a changed word no longer
    // matches JSON that was written before. Holding both kinds of source is a scope with a word of
    // its own, not a list of two words.
    static const json::Enumeration<Scope> enumeration{
        "ProjectSourceScope",
        {{Scope::no_source, "no_source"},
         {Scope::editable_project, "editable_project"},
         {Scope::generated_source, "generated_source"},
         {Scope::editable_and_generated, "editable_and_generated"}}};
    return enumeration;
}

const json::Record<GeneratedBy>& json_record(json::Tag<GeneratedBy>) {
    // Strictness is set for each record separately: a surplus member inside generatedBy is refused
    // because of the option in this table, not because of the one around it.
    static const json::Record<GeneratedBy> record{
        "GeneratedBy",
        {member<&GeneratedBy::product>("product"), member<&GeneratedBy::version>("version"),
         member<&GeneratedBy::component>("component")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<ProjectSubmissionExportRequest>& json_record(json::Tag<ProjectSubmissionExportRequest>) {
    using Request = ProjectSubmissionExportRequest;
    // includeBuildEvidence alone may be left out and then keeps the default of the struct; null is
    // still a type error. sourceDisclosureAcknowledged has no such fallback, so the caller has to
    // state it, and a stated false passes this table like true. Whether an export may go ahead
    // with it is not decided here.
    static const json::Record<Request> record{
        "ProjectSubmissionExportRequest",
        {member<&Request::output_path>("outputPath"), member<&Request::source_scope>("sourceScope"),
         member<&Request::source_disclosure_acknowledged>("sourceDisclosureAcknowledged"),
         member<&Request::report>("report"), member<&Request::workspace_json>("workspaceJson"),
         member<&Request::generated_source>("generatedSource"), member<&Request::zarn_lock>("zarnLock"),
         member<&Request::include_build_evidence>("includeBuildEvidence",
                                                  {.presence = json::Presence::defaulted})},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<ProjectSubmissionManifest>& json_record(json::Tag<ProjectSubmissionManifest>) {
    using Manifest = ProjectSubmissionManifest;
    // No member has a presence option, so a manifest has to state even networkUsed and
    // uploadPerformed. The list is called files here but includedFiles in the export result and
    // the inspection; code that moves data between them must not assume equal names.
    static const json::Record<Manifest> record{
        "ProjectSubmissionManifest",
        {member<&Manifest::schema_version>("schemaVersion"), member<&Manifest::format>("format"),
         member<&Manifest::kind>("kind"), member<&Manifest::generated_by>("generatedBy"),
         member<&Manifest::generated_at>("generatedAt"), member<&Manifest::source_scope>("sourceScope"),
         member<&Manifest::source_disclosure_acknowledged>("sourceDisclosureAcknowledged"),
         member<&Manifest::network_used>("networkUsed"),
         member<&Manifest::upload_performed>("uploadPerformed"), member<&Manifest::summary>("summary"),
         member<&Manifest::files>("files")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<ProjectSubmissionExportResult>& json_record(json::Tag<ProjectSubmissionExportResult>) {
    using Result = ProjectSubmissionExportResult;
    // integrityVerified and publisherIdentityVerified are separate flags because they answer
    // different questions: matching hashes show that the content is unchanged, not who made it.
    // One must not be derived from the other.
    static const json::Record<Result> record{
        "ProjectSubmissionExportResult",
        {member<&Result::output_path>("outputPath"), member<&Result::package_file_name>("packageFileName"),
         member<&Result::package_sha256>("packageSha256"), member<&Result::schema_version>("schemaVersion"),
         member<&Result::included_files>("includedFiles"), member<&Result::source_scope>("sourceScope"),
         member<&Result::has_dependency_lock>("hasDependencyLock"),
         member<&Result::has_build_evidence>("hasBuildEvidence"), member<&Result::summary>("summary"),
         member<&Result::integrity_verified>("integrityVerified"),
         member<&Result::publisher_identity_verified>("publisherIdentityVerified"),
         member<&Result::authenticity_message>("authenticityMessage"),
         member<&Result::network_used>("networkUsed"), member<&Result::upload_performed>("uploadPerformed")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<ProjectSubmissionInspection>& json_record(json::Tag<ProjectSubmissionInspection>) {
    using Inspection = ProjectSubmissionInspection;
    // Has the members of the export result except outputPath, and adds valid, format, kind,
    // generatedBy, generatedAt and sourceDisclosureAcknowledged. A member added to one of the two
    // tables often belongs in the other as well. None is optional, so an inspection with valid set
    // to false must still fill in all the rest.
    static const json::Record<Inspection> record{
        "ProjectSubmissionInspection",
        {member<&Inspection::valid>("valid"), member<&Inspection::schema_version>("schemaVersion"),
         member<&Inspection::format>("format"), member<&Inspection::kind>("kind"),
         member<&Inspection::generated_by>("generatedBy"), member<&Inspection::generated_at>("generatedAt"),
         member<&Inspection::package_file_name>("packageFileName"),
         member<&Inspection::package_sha256>("packageSha256"),
         member<&Inspection::included_files>("includedFiles"),
         member<&Inspection::source_scope>("sourceScope"),
         member<&Inspection::source_disclosure_acknowledged>("sourceDisclosureAcknowledged"),
         member<&Inspection::has_dependency_lock>("hasDependencyLock"),
         member<&Inspection::has_build_evidence>("hasBuildEvidence"), member<&Inspection::summary>("summary"),
         member<&Inspection::integrity_verified>("integrityVerified"),
         member<&Inspection::publisher_identity_verified>("publisherIdentityVerified"),
         member<&Inspection::authenticity_message>("authenticityMessage"),
         member<&Inspection::network_used>("networkUsed"),
         member<&Inspection::upload_performed>("uploadPerformed")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

}  // namespace zarn::app::records
