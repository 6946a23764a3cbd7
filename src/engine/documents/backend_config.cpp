/*
 * Describes the two back end configurations to the JSON codec, tying each member to its key and
 * stating which may be absent and what happens to unknown keys. The two functions at the end read
 * a text through these tables.
 */
#include "engine/documents/backend_config.hpp"

namespace zarn::engine::documents {

using json::member;
using json::Presence;

namespace linux_backend {

const json::Enumeration<LinuxWorkerTransport>& json_enumeration(json::Tag<LinuxWorkerTransport>) {
    static const json::Enumeration<LinuxWorkerTransport> enumeration{
        "LinuxWorkerTransport",
        {{LinuxWorkerTransport::docker, "docker"},
         {LinuxWorkerTransport::wsl, "wsl"},
         {LinuxWorkerTransport::sandbox, "sandbox"}}};
    return enumeration;
}

const json::Record<Config>& json_record(json::Tag<Config>) {
    constexpr json::MemberOptions k_defaulted{.presence = Presence::defaulted};
    // The order of the members matters, because this record may also come as an array read by
    // position: the sixth element is the transport. Moving a line changes what such documents
    // mean.
    static const json::Record<Config> record{
        "Config",
        {member<&Config::docker_path>("dockerPath", {.aliases = {"launcherPath"}}),
         member<&Config::context>("context", k_defaulted),
         member<&Config::container>("container", {.aliases = {"workerId"}}),
         member<&Config::worker_root>("workerRoot"), member<&Config::allowed_fqbns>("allowedFqbns"),
         member<&Config::transport>("transport", k_defaulted),
         member<&Config::allow_cold_start>("allowColdStart", k_defaulted),
         member<&Config::direct_mapped_exchange>("directMappedExchange", k_defaulted)},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

}  // namespace linux_backend

namespace native_graph_backend {

const json::Record<Config>& json_record(json::Tag<Config>) {
    constexpr json::MemberOptions k_defaulted{.presence = Presence::defaulted};
    // A key that matches no member exactly goes to `further`, so "Enabled" is collected there and
    // does not set `enabled`. The two optional members may be absent without being marked as
    // defaulted; they then stay empty.
    static const json::Record<Config> record{
        "Config",
        {member<&Config::enabled>("enabled"), member<&Config::disabled_reason>("disabledReason"),
         member<&Config::engine_version>("engineVersion"),
         member<&Config::protocol_version>("protocolVersion"), member<&Config::node_path>("nodePath"),
         member<&Config::engine_path>("enginePath"), member<&Config::ninja_path>("ninjaPath"),
         member<&Config::allowed_fqbns>("allowedFqbns"),
         member<&Config::workspace_namespace>("workspaceNamespace"),
         member<&Config::port>("port", k_defaulted), member<&Config::token>("token", k_defaulted)},
        {.unknown = json::UnknownMembers::collect,
         .collector = json::collect_into<&Config::further, json::Repeats::refuse>(),
         .forms = json::RecordForms::object_only}};
    return record;
}

}  // namespace native_graph_backend

// Success here and below means that the keys and types fit; paths are not looked up, and a port of
// 0 passes.
Result<linux_backend::Config> deserialize_linux_worker_config(std::string_view text) {
    return json::read_document<linux_backend::Config>(text);
}

Result<native_graph_backend::Config> deserialize_v9_host_config(std::string_view text) {
    return json::read_document<native_graph_backend::Config>(text);
}

}  // namespace zarn::engine::documents
