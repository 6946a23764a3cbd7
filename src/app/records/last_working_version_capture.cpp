/*
 * Describes to the JSON codec how two command records correspond to JSON objects with camelCase
 * names. The Tag type in the argument picks the json_record overload, so each record type needs
 * exactly one matching function in its namespace.
 */
#include "app/records/last_working_version_capture.hpp"

#include "app/records/member_options.hpp"

namespace zarn::app::records {

using json::member;

const json::Record<LastWorkingVersionCapture>& json_record(json::Tag<LastWorkingVersionCapture>) {
    using Capture = LastWorkingVersionCapture;
    // Built once, on the first call, and returned by reference, so the reference stays valid until
    // the program ends. A missing boardPackageId leaves the string empty but a null one is a type
    // error; boardPassportLock reads as none in both cases.
    static const json::Record<Capture> record{
        "LastWorkingVersionCapture",
        {member<&Capture::project_path>("projectPath"), member<&Capture::workspace_json>("workspaceJson"),
         member<&Capture::generated_code>("generatedCode"), member<&Capture::board>("board"),
         member<&Capture::board_package_id>("boardPackageId", k_defaulted),
         member<&Capture::board_options_json>("boardOptionsJson"),
         member<&Capture::block_count>("blockCount"),
         member<&Capture::board_passport_lock>("boardPassportLock", k_optional)},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<DependencyRestoreResult>& json_record(json::Tag<DependencyRestoreResult>) {
    using Result = DependencyRestoreResult;
    // backupRoot is the one member that may be missing or null.
    static const json::Record<Result> record{
        "DependencyRestoreResult",
        {member<&Result::core_version>("coreVersion"), member<&Result::restored>("restored"),
         member<&Result::already_matching>("alreadyMatching"),
         member<&Result::backup_root>("backupRoot", k_optional)},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

}  // namespace zarn::app::records
