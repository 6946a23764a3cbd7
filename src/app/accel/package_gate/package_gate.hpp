#pragma once

#include <functional>
#include <mutex>
#include <string_view>

#include "app/accel/compile_lock/compile_accel_state.hpp"
#include "base/json/value.hpp"

namespace zarn::app::accel {

inline constexpr std::string_view k_core_installation = "Core installation";
inline constexpr std::string_view k_core_removal = "Core removal";
inline constexpr std::string_view k_package_index_update = "package-index update";

// Pushes an event to every window; best effort.
using EventEmitter = std::function<void(std::string_view event, json::Value payload)>;

// The exclusive side of the managed package gate; the package operation ends when it is dropped.
using ManagedPackageGuard = std::unique_lock<runtime::FairSharedMutex>;

// Forgets what the process cached about installed toolchains (toolchain identities and CLI versions)
// and moves the managed package generation on, so no later build reuses a fact from before.
void invalidate_toolchain_caches();

// Takes the gate exclusively for a package operation named by `label`. When builds hold it, tells the
// windows through "install-progress" that it waits, stops the running warm-ups, waits for the builds to
// end and reports how long that took. Every grant invalidates the toolchain caches first.
ManagedPackageGuard acquire_managed_package_gate(CompileAccelState& state, const EventEmitter& emit,
                                                 std::string_view label);

}  // namespace zarn::app::accel
