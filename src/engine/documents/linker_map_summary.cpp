/*
 * Describes the linker map summary and its groups to the JSON codec. Both records opt out of the
 * usual skipping of unknown keys, so adding a key to the stored format makes readers with the old
 * member list fail.
 */
#include "engine/documents/linker_map_summary.hpp"

namespace zarn::engine::documents {

using json::member;

const json::Record<LinkerMapGroup>& json_record(json::Tag<LinkerMapGroup>) {
    using R = LinkerMapGroup;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const json::Record<R> record{
        "LinkerMapGroup",
        {member<&R::id>("id"), member<&R::label>("label"), member<&R::kind>("kind"),
         member<&R::program_bytes>("programBytes"), member<&R::ram_bytes>("ramBytes")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<LinkerMapSummary>& json_record(json::Tag<LinkerMapSummary>) {
    using R = LinkerMapSummary;
    // Member order also fixes the list of expected names in the unknown key error, besides the
    // array positions.
    static const json::Record<R> record{
        "LinkerMapSummary",
        {member<&R::schema_version>("schemaVersion"), member<&R::fqbn>("fqbn"),
         member<&R::classifier_id>("classifierId"), member<&R::recorded_at>("recordedAt"),
         member<&R::map_file_name>("mapFileName"), member<&R::map_sha256>("mapSha256"),
         member<&R::map_bytes>("mapBytes"), member<&R::program_output_bytes>("programOutputBytes"),
         member<&R::ram_output_bytes>("ramOutputBytes"),
         member<&R::accounted_program_bytes>("accountedProgramBytes"),
         member<&R::accounted_ram_bytes>("accountedRamBytes"), member<&R::groups>("groups")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

}  // namespace zarn::engine::documents
