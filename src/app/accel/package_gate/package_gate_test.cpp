/*
 * Exercises the exclusive package gate when it is free and when a build holds it shared. The
 * fixture's emitter records events as text, and the tests compare them, the gate's count of
 * waiters and the managed package generation at each stage.
 */
#include "app/accel/package_gate/package_gate.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <regex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

#include "engine/toolchain_identity/persistent.hpp"

namespace zarn::app::accel {
namespace {

using namespace std::chrono_literals;

class PackageGate : public ::testing::Test {
protected:
    // Empties the list as it returns it, so each check sees only the events since the previous
    // one.
    std::vector<std::string> taken_events() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }

    CompileAccelState state;
    EventEmitter emit = [this](std::string_view event, json::Value payload) {
        // The gate may emit from the thread of an async installation while the test thread reads
        // the list.
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::string(event) + ": " + payload.as_string());
    };

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

TEST_F(PackageGate, AFreeGateIsTakenAtOnceSilentlyAndEveryGrantMovesTheGenerationOn) {
    const auto before = engine::toolchain_identity::managed_package_generation();
    { auto guard = acquire_managed_package_gate(state, emit, k_core_installation); }
    { auto guard = acquire_managed_package_gate(state, emit, k_package_index_update); }
    // Each guard is dropped at the end of its own block; held any longer, it would block the
    // second acquisition.
    EXPECT_EQ(engine::toolchain_identity::managed_package_generation(), before + 2);
    EXPECT_TRUE(taken_events().empty());
}

TEST_F(PackageGate, APackageOperationWaitsForARunningBuildAndHoldsBackLaterBuilds) {
    state.active_warmups.lock()->emplace("arduino:avr:mega", ActiveWarmup{.fqbn = "arduino:avr:mega"});
    // This copy shares its state with the stored token, so the cancellation is visible through it.
    runtime::CancellationToken warmup = state.active_warmups.lock()->at("arduino:avr:mega").cancel;
    std::shared_lock build(state.package_gate);
    const auto before = engine::toolchain_identity::managed_package_generation();

    std::atomic<bool> installed{false};
    auto install = std::async(std::launch::async, [&] {
        auto guard = acquire_managed_package_gate(state, emit, k_core_installation);
        // Holds the gate a little before setting the flag, so a build let in too early would read
        // false.
        std::this_thread::sleep_for(30ms);
        installed = true;
    });
    // Once the installation counts as waiting, its notice and the warm-up signal are already
    // behind it.
    ASSERT_TRUE(zarn::testing::eventually([&] { return state.package_gate.waiting() == 1; }));
    EXPECT_TRUE(warmup.is_cancelled());
    EXPECT_EQ(taken_events(),
              std::vector<std::string>{"install-progress: Zarn Forge: waiting for the active compile "
                                       "or prewarm to finish before Core installation..."});
    // A build asked for now waits until the installation is over.
    auto later_build = std::async(std::launch::async, [&] {
        std::shared_lock later(state.package_gate);
        return installed.load();
    });
    ASSERT_TRUE(zarn::testing::eventually([&] { return state.package_gate.waiting() == 2; }));
    // The generation moves only with the grant, not with the request.
    EXPECT_EQ(engine::toolchain_identity::managed_package_generation(), before);
    build.unlock();
    install.get();
    EXPECT_TRUE(later_build.get());
    EXPECT_EQ(engine::toolchain_identity::managed_package_generation(), before + 1);
    const auto events = taken_events();
    // The waiting notice was taken above, so only the acquired notice remains.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        events[0],
        std::regex(
            R"(install-progress: Zarn Forge: managed package gate acquired for Core installation after \d+\.\ds\.)")))
        << events[0];
}

}  // namespace
}  // namespace zarn::app::accel
