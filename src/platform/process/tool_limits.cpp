/*
 * Turns two environment settings into the resource limits for toolchain programs, and words the
 * error for a program the CPU limit ended. Both public functions look the settings up on each
 * call, so the error names the limit that applied as long as the environment has not changed in
 * between.
 */
#include "platform/process/tool_limits.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "base/text/decimal.hpp"

namespace zarn::platform::process {

namespace {

std::uint64_t setting(const char* variable, std::uint64_t fallback) {
    const char* value = std::getenv(variable);
    const auto parsed = value != nullptr ? text::parse_ascii_digits(value) : std::nullopt;
    return parsed && *parsed > 0 ? *parsed : fallback;
}

}  // namespace

ResourceLimits tool_resource_limits() {
    const std::uint64_t memory_mib = setting(k_tool_memory_limit_variable, k_default_tool_memory_limit_mib);
    // Largest MiB count that can be shifted left by 20 without losing high bits; the default 8192
    // becomes 8589934592 bytes.
    constexpr std::uint64_t k_max_mib = UINT64_MAX >> 20;
    return ResourceLimits{
        .address_space_bytes = k_address_space_limits_apply
                                   ? std::optional(std::min(memory_mib, k_max_mib) << 20)
                                   : std::nullopt,
        .cpu_seconds = setting(k_tool_cpu_limit_variable, k_default_tool_cpu_limit_seconds),
    };
}

std::optional<std::string> tool_limit_error(std::string_view tool, int exit_code) {
    // Matches the shell's convention of 128 plus the signal number: with SIGXCPU as 24, that is
    // 152.
    if (exit_code != 128 + SIGXCPU) {
        return std::nullopt;
    }
    return fmt::format("{} was stopped after {} seconds of processor time (the limit {} sets)", tool,
                       setting(k_tool_cpu_limit_variable, k_default_tool_cpu_limit_seconds),
                       k_tool_cpu_limit_variable);
}

}  // namespace zarn::platform::process
