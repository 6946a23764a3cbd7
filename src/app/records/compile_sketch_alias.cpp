/*
 * Maps the sketch alias record to its JSON keys through one shared static table.
 */
#include "app/records/compile_sketch_alias.hpp"

namespace zarn::app::records {

using json::member;

const json::Record<CompileSketchAlias>& json_record(json::Tag<CompileSketchAlias>) {
    using Alias = CompileSketchAlias;
    // Only the last two members drop out when none, so a revoked alias is written with four keys
    // and a trusted one with six.
    static const json::Record<Alias> record{
        "CompileSketchAlias",
        {member<&Alias::schema_version>("schemaVersion"), member<&Alias::status>("status"),
         member<&Alias::run_id>("runId"), member<&Alias::source_sha256>("sourceSha256"),
         member<&Alias::basename>("basename", {.none = json::NoneForm::omitted}),
         member<&Alias::path_sha256>("pathSha256", {.none = json::NoneForm::omitted})}};
    return record;
}

}  // namespace zarn::app::records
