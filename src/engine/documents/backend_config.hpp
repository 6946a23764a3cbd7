#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

// The opt-in configuration files of the two optional build back ends, named by environment
// variables; the system never writes them. Both records are named Config in their failures.
namespace zarn::engine::documents {

inline constexpr std::string_view k_linux_backend_config_variable = "ZARN_LINUX_BACKEND_CONFIG";
inline constexpr std::string_view k_v9_config_variable = "ZARN_V9_CONFIG";

namespace linux_backend {

// How the Linux worker is reached. "sandbox" runs the installation on this host inside a bubblewrap
// sandbox that sees it read-only at the worker root and shares only the stage folder.
enum class LinuxWorkerTransport { docker, wsl, sandbox };

const json::Enumeration<LinuxWorkerTransport>& json_enumeration(json::Tag<LinuxWorkerTransport>);

// Unknown keys are refused; `launcherPath` and `workerId` are aliases of `dockerPath` and
// `container`. Null is refused for every member, the defaulted ones too.
struct Config {
    std::string docker_path;  // the Docker client, the WSL launcher or bubblewrap
    std::string context;      // the Docker context; for the sandbox, the installation's host folder
    std::string container;    // the container or the WSL distribution
    std::string worker_root;
    std::vector<std::string> allowed_fqbns;
    LinuxWorkerTransport transport = LinuxWorkerTransport::docker;
    bool allow_cold_start = false;
    bool direct_mapped_exchange = false;
    friend bool operator==(const Config&, const Config&) = default;
};

const json::Record<Config>& json_record(json::Tag<Config>);

}  // namespace linux_backend

namespace native_graph_backend {

// Object form only; every other key lands in `further`. Any key given twice is refused.
struct Config {
    bool enabled = false;
    std::optional<std::string> disabled_reason;
    std::string engine_version;
    std::uint64_t protocol_version = 0;
    std::string node_path;
    std::string engine_path;
    std::string ninja_path;
    std::vector<std::string> allowed_fqbns;
    std::optional<std::string> workspace_namespace;
    std::uint16_t port = 0;  // the local controller's loopback port
    std::string token;
    std::map<std::string, json::Value> further;
    friend bool operator==(const Config&, const Config&) = default;
};

const json::Record<Config>& json_record(json::Tag<Config>);

}  // namespace native_graph_backend

Result<linux_backend::Config> deserialize_linux_worker_config(std::string_view text);
Result<native_graph_backend::Config> deserialize_v9_host_config(std::string_view text);

}  // namespace zarn::engine::documents
