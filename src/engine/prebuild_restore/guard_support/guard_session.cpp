/*
 * Keeps two pieces of process-wide state, each in a function-local static that is created on first
 * use: the off switch and the helper path. Both may be used from several threads.
 */
#include "engine/prebuild_restore/guard_support/guard_session.hpp"

#include <atomic>
#include <mutex>

namespace zarn::engine::prebuild_restore {

namespace {

std::atomic<bool>& guard_disabled_flag() {
    static std::atomic<bool> disabled{false};
    return disabled;
}

struct HelperExecutable {
    std::once_flag recorded;
    std::atomic<bool> ready{false};
    std::filesystem::path path;
};

HelperExecutable& helper_executable() {
    static HelperExecutable helper;
    return helper;
}

}  // namespace

void disable_prebuild_guard_for_session() {
    guard_disabled_flag().store(true);
}

bool prebuild_guard_disabled() {
    return guard_disabled_flag().load();
}

bool record_prebuild_helper_executable(const std::filesystem::path& executable) {
    HelperExecutable& helper = helper_executable();
    bool taken = false;
    std::call_once(helper.recorded, [&] {
        helper.path = executable;
        // Set after the path is complete, so a reader that sees true also sees the whole path. The
        // path never changes afterwards and needs no lock.
        helper.ready.store(true);
        taken = true;
    });
    // Stays false for later callers, as call_once skips the lambda.
    return taken;
}

std::optional<std::filesystem::path> prebuild_helper_executable() {
    const HelperExecutable& helper = helper_executable();
    if (!helper.ready.load()) {
        return std::nullopt;
    }
    return helper.path;
}

}  // namespace zarn::engine::prebuild_restore
