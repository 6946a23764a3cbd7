#include "engine/documents/prewarm_hotset.hpp"

namespace zarn::engine::documents {

using json::member;
using json::Presence;

const json::Record<HotsetEvent>& json_record(json::Tag<HotsetEvent>) {
    using R = HotsetEvent;
    // The array form needs the two optional elements (null is accepted there); only `source`
    // may be left off.
    static const json::Record<R> record{
        "HotsetEvent",
        {member<&R::ts_ms>("ts_ms"), member<&R::fqbn>("fqbn"),
         member<&R::compile_ms>("compile_ms", {.presence = Presence::optional}),
         member<&R::cache_hit>("cache_hit", {.presence = Presence::optional}),
         member<&R::source>("source", {.presence = Presence::defaulted})}};
    return record;
}

const json::Record<HotsetState>& json_record(json::Tag<HotsetState>) {
    static const json::Record<HotsetState> record{
        "HotsetState",
        {member<&HotsetState::version>("version", {.presence = Presence::defaulted}),
         member<&HotsetState::events>("events", {.presence = Presence::defaulted})}};
    return record;
}

Result<HotsetState> deserialize_hotset_state(std::string_view text) {
    return json::read_document<HotsetState>(text);
}

}  // namespace zarn::engine::documents
