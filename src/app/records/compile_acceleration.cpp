/*
 * Gives the JSON codec its key tables for the feedback receipt, the cache-clearing result and the
 * build progress payload. Each table is a static built on first call and returned by const
 * reference, so callers share it and never own it.
 */
#include "app/records/compile_acceleration.hpp"

namespace zarn::app::records {

using json::member;

const json::Record<Receipt>& json_record(json::Tag<Receipt>) {
    static const json::Record<Receipt> record{
        "Receipt", {member<&Receipt::report_id>("reportId"), member<&Receipt::received_at>("receivedAt")}};
    return record;
}

const json::Record<CompileCacheClearResult>& json_record(json::Tag<CompileCacheClearResult>) {
    using Result = CompileCacheClearResult;
    // These keys are in snake_case, unlike reportId and receivedAt of the receipt; changing one
    // changes what the receiver of the result sees.
    static const json::Record<Result> record{
        "CompileCacheClearResult",
        {member<&Result::fqbn>("fqbn"), member<&Result::removed_entries>("removed_entries"),
         member<&Result::removed_bytes>("removed_bytes"),
         member<&Result::force_rebuild_pending>("force_rebuild_pending"),
         member<&Result::reset_scope>("reset_scope"),
         member<&Result::ccache_store_preserved>("ccache_store_preserved"),
         member<&Result::prebuilt_core_preserved>("prebuilt_core_preserved"),
         member<&Result::prebuilt_core_validated>("prebuilt_core_validated"),
         member<&Result::force_ccache_recache>("force_ccache_recache")}};
    return record;
}

const json::Record<BuildProgressPayload>& json_record(json::Tag<BuildProgressPayload>) {
    // percentage is a float, so 42.5 keeps its fraction.
    static const json::Record<BuildProgressPayload> record{
        "BuildProgressPayload",
        {member<&BuildProgressPayload::percentage>("percentage"),
         member<&BuildProgressPayload::message>("message")}};
    return record;
}

}  // namespace zarn::app::records
