/*
 * Grants package operations exclusive use of the gate that builds share. A free gate is taken
 * silently; a held one leads to a waiting notice, a signal to the warm-ups, a blocking lock and a
 * notice of the time waited. Both paths invalidate the toolchain caches with the gate already
 * held.
 */
#include "app/accel/package_gate/package_gate.hpp"

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "engine/toolchain_identity/persistent.hpp"

namespace zarn::app::accel {
namespace {

void emit_install_progress(const EventEmitter& emit, std::string text) {
    try {
        emit("install-progress", json::Value{std::move(text)});
    } catch (...) {
        // Progress is advisory; the package operation goes on without it.
    }
}

}  // namespace

void invalidate_toolchain_caches() {
    engine::toolchain_identity::bump_managed_package_generation();
}

ManagedPackageGuard acquire_managed_package_gate(CompileAccelState& state, const EventEmitter& emit,
                                                 std::string_view label) {
    ManagedPackageGuard guard(state.package_gate, std::try_to_lock);
    if (guard.owns_lock()) {
        invalidate_toolchain_caches();
        return guard;
    }
    emit_install_progress(
        emit,
        fmt::format("Zarn Forge: waiting for the active compile or prewarm to finish before {}...", label));
    // Comes before the blocking lock, so that warm-ups can end early instead of prolonging the
    // wait.
    signal_active_warmups(state);
    const auto start = std::chrono::steady_clock::now();
    guard.lock();
    // Done earlier, a build still running could cache old facts under the new generation.
    invalidate_toolchain_caches();
    const float seconds = std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
    emit_install_progress(
        emit, fmt::format("Zarn Forge: managed package gate acquired for {} after {:.1f}s.", label, seconds));
    return guard;
}

}  // namespace zarn::app::accel
