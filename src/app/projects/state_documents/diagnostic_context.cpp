/*
 * Describes to the JSON codec how a diagnostic context and its content level are spelled, through
 * one table each that is built on first use and then shared.
 */
#include "app/projects/state_documents/diagnostic_context.hpp"

namespace zarn::app::projects::state_documents {

using json::member;

const json::Record<DiagnosticContext>& json_record(json::Tag<DiagnosticContext>) {
    using Context = DiagnosticContext;
    // coreMissing is a plain bool and cannot express absence as the optional fields do, so it is
    // marked as defaulted.
    static const json::Record<Context> record{
        "DiagnosticContext",
        {member<&Context::board_name>("boardName"), member<&Context::board_id>("boardId"),
         member<&Context::core_package>("corePackage"), member<&Context::core_version>("coreVersion"),
         member<&Context::fqbn>("fqbn"), member<&Context::flash_used_bytes>("flashUsedBytes"),
         member<&Context::flash_total_bytes>("flashTotalBytes"),
         member<&Context::flash_configuration>("flashConfiguration"),
         member<&Context::core_missing>("coreMissing", {.presence = json::Presence::defaulted}),
         member<&Context::failure_stage>("failureStage")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Enumeration<DiagnosticContentLevel>& json_enumeration(json::Tag<DiagnosticContentLevel>) {
    using Level = DiagnosticContentLevel;
    // These strings are the external form: a new level needs a row here, and changing a string
    // stops existing data from matching.
    static const json::Enumeration<Level> enumeration{
        "DiagnosticContentLevel",
        {{Level::full_project, "full_project"},
         {Level::generated_source_only, "generated_source_only"},
         {Level::no_source, "no_source"}}};
    return enumeration;
}

}  // namespace zarn::app::projects::state_documents
