#pragma once

#include <optional>
#include <string>

#include "platform/process/child_process.hpp"

namespace zarn::platform::process {

// Settings for the limits every toolchain program (compilers, linkers, our arduino-cli and what it
// starts, uploaders) runs under, far above what real builds reach: a runaway tool ends instead of
// exhausting the machine. Each holds a positive whole number; anything else keeps the default.
inline constexpr const char* k_tool_memory_limit_variable = "ZARN_TOOL_MEMORY_LIMIT_MIB";
inline constexpr const char* k_tool_cpu_limit_variable = "ZARN_TOOL_CPU_LIMIT_SECONDS";
inline constexpr std::uint64_t k_default_tool_memory_limit_mib = 8192;
inline constexpr std::uint64_t k_default_tool_cpu_limit_seconds = 600;

// AddressSanitizer reserves terabytes of shadow address space when a program starts, which no
// address-space limit allows: in a sanitized build (tests only), whose own arduino-cli is sanitized
// too, the tools run without one.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool k_address_space_limits_apply = false;
#else
inline constexpr bool k_address_space_limits_apply = true;
#endif

// The address-space and CPU-time limits the settings give now.
ResourceLimits tool_resource_limits();

// The error for a tool the CPU-time limit ended (it was sent SIGXCPU); nothing for any other status.
std::optional<std::string> tool_limit_error(std::string_view tool, int exit_code);

}  // namespace zarn::platform::process
