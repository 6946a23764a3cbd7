#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zarn::app::forge {

// The facts that tell this machine from another, each absent when it cannot be read.
struct ForgeHostFacts {
    std::optional<std::string> machine_id;   // /etc/machine-id without its line break
    std::optional<std::string> node_name;    // uname
    std::optional<std::string> online_cpus;  // count of online processors, in decimal
    std::optional<std::string> machine;      // uname
    std::optional<std::string> cpu_model;    // the first "model name" of /proc/cpuinfo
};

// The facts of the running system.
ForgeHostFacts read_forge_host_facts();

// 64 lower-case hex digits naming this host together with the toolchain root it builds with: evidence
// measured elsewhere, or with another root, never matches. Never fails; a root that cannot be resolved
// is taken as given.
std::string compute_forge_host_identity(const std::filesystem::path& toolchain_root);

// The same from given facts.
std::string forge_host_identity(const std::filesystem::path& toolchain_root, const ForgeHostFacts& facts);

}  // namespace zarn::app::forge
