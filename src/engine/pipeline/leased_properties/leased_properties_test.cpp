/*
 * Tests the table on its own with made-up keys and maps, then the whole resolution against a
 * toolchain tree on disk. The table tests tell entries apart by map pointer and pass the
 * generation by hand; the ageing test also replaces the clock. The last test runs one cache
 * through a sequence of steps in which later ones rely on the map stored by the first, so their
 * order matters.
 */
#include "engine/pipeline/leased_properties/leased_properties.hpp"

#include <gtest/gtest.h>

#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/toolchain_identity/persistent.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/toolchain_trees.hpp"

namespace zarn::engine::pipeline {
namespace {

fqbn::BoardTarget board(std::string_view text) {
    return fqbn::BoardTarget::decode(text).value();
}

namespace fs = std::filesystem;
using testing::TempDir;
using Clock = LeasedPropertiesCache::Clock;

// A complete key whose folders need not exist, since the table compares keys as plain values.
// Tests change single fields of a copy.
LeasedPropertiesKey sample_key() {
    return {"/t",
            "/t",
            "arduino:avr:uno",
            "/b/x/build",
            "/b/x/build",
            "/b/x/sketch",
            "/b/x/sketch",
            "sketch.ino",
            {{"build.extra_flags", "-DX"}},
            "identity",
            7};
}

// Each call makes a new map, so two results are equal as pointers only if they are the same stored
// object, whatever their text.
SharedPropertyMap sample_map(std::string value) {
    auto map = std::make_shared<platform_config::PlatformPropertyMap>();
    (*map)["name"] = std::move(value);
    return map;
}

TEST(LeasedPropertiesCache, HitsOnlyTheEqualKey) {
    LeasedPropertiesCache cache;
    const SharedPropertyMap stored = sample_map("stored");
    cache.store(sample_key(), stored, 1);
    EXPECT_EQ(cache.lookup(sample_key(), 1), stored);
    // Each change alters one field and must turn the hit into a miss. The root "/t/" differs from
    // "/t" because paths compare by component and the trailing slash adds an empty last one.
    const std::vector<std::pair<std::string, std::function<void(LeasedPropertiesKey&)>>> changes = {
        {"root", [](auto& key) { key.root = "/t/"; }},
        {"fqbn", [](auto& key) { key.fqbn = "arduino:avr:nano"; }},
        {"build folder", [](auto& key) { key.build_folder = "/b/y/build"; }},
        {"resolved build folder", [](auto& key) { key.resolved_build_folder = "/b/y/build"; }},
        {"sketch folder", [](auto& key) { key.sketch_folder = "/b/x/other"; }},
        {"project name", [](auto& key) { key.project_name = "Sketch.ino"; }},
        {"override value", [](auto& key) { key.overrides[0].second = "-DY"; }},
        {"no overrides", [](auto& key) { key.overrides.clear(); }},
        {"identity text", [](auto& key) { key.toolchain_identity = "identity2"; }},
        {"lease generation", [](auto& key) { key.package_generation = 8; }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        LeasedPropertiesKey key = sample_key();
        change(key);
        EXPECT_EQ(cache.lookup(key, 1), nullptr);
    }
}

TEST(LeasedPropertiesCache, EntriesAgeOutAtFiveMinutesAndOnAnotherGeneration) {
    Clock::time_point now{};
    // The cache reads the test's own variable as its clock, so minutes pass by adding to it and
    // nothing waits.
    LeasedPropertiesCache cache([&] { return now; });
    cache.store(sample_key(), sample_map("a"), 1);
    now += std::chrono::seconds(299);
    EXPECT_NE(cache.lookup(sample_key(), 1), nullptr);
    // The age is now exactly 300 seconds, which equals the lifetime and already counts as stale.
    now += std::chrono::seconds(1);
    EXPECT_EQ(cache.lookup(sample_key(), 1), nullptr);

    cache.store(sample_key(), sample_map("b"), 1);
    EXPECT_EQ(cache.lookup(sample_key(), 2), nullptr);
    // Dropped, not hidden: the old generation does not bring it back.
    EXPECT_EQ(cache.lookup(sample_key(), 1), nullptr);
}

TEST(LeasedPropertiesCache, KeepsTheSixteenLatestAndAStoreReplacesItsKey) {
    LeasedPropertiesCache cache;
    const auto key = [](int index) {
        LeasedPropertiesKey key = sample_key();
        key.project_name = std::to_string(index) + ".ino";
        return key;
    };
    // Fills the table to its capacity of 16, with key 0 stored first and key 15 last.
    for (int index = 0; index < 16; ++index) {
        cache.store(key(index), sample_map(std::to_string(index)), 1);
    }
    const SharedPropertyMap replaced = sample_map("again");
    cache.store(key(0), replaced, 1);  // now the latest, so key 1 is the earliest
    // The table holds 1 to 15 and then 0, so this store pushes out key 1 and leaves 2 to 15, 0 and
    // 16.
    cache.store(key(16), sample_map("16"), 1);
    EXPECT_EQ(cache.lookup(key(0), 1), replaced);
    EXPECT_EQ(cache.lookup(key(1), 1), nullptr);
    for (int index = 2; index <= 16; ++index) {
        EXPECT_NE(cache.lookup(key(index), 1), nullptr) << index;
    }
}

// The members are initialized in the order declared, and each path is built from an earlier one,
// so temp must stay first and builds must come before build and sketch.
struct Builds {
    TempDir temp;
    fs::path root = temp / "toolchain";
    fs::path builds = temp / "builds";
    fs::path build = builds / "k" / "build";
    fs::path sketch = builds / "k" / "sketch";

    Builds() {
        testing::toolchain_trees::make_avr_like_root(root);
        fs::create_directories(build);
        fs::create_directories(sketch);
    }

    platform_config::PropertyResolutionRequest request(std::string fqbn, std::string project) const {
        return {root, std::move(fqbn), build, sketch, std::move(project), {}};
    }
};

// The cache is local to the test, so maps held by the process-wide table cannot turn a first
// request into a hit.
TEST(LeasedPlatformProperties, CachesOnlyServedRequestsAndAlwaysChecksTheLease) {
    Builds tree;
    LeasedPropertiesCache cache;
    const auto lease = start_toolchain_identity_lease(tree.root, board("arduino:avr:uno"));
    ASSERT_TRUE(lease) << lease.error().message;

    const auto first = resolve_leased_platform_properties(
        tree.request("arduino:avr:uno", "sketch.ino"), board("arduino:avr:uno"), tree.builds, *lease, cache);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_FALSE(first->from_cache);
    EXPECT_EQ(first->properties->at("build.mcu"), "atmega328p");
    const auto second = resolve_leased_platform_properties(
        tree.request("arduino:avr:uno", "sketch.ino"), board("arduino:avr:uno"), tree.builds, *lease, cache);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_TRUE(second->from_cache);
    // Pointer equality shows that the second call returned the stored map itself and not an equal
    // one resolved again.
    EXPECT_EQ(second->properties, first->properties);

    // A project name with a folder in it is resolved every time.
    for (int round = 0; round < 2; ++round) {
        const auto nested = resolve_leased_platform_properties(
            tree.request("arduino:avr:uno", "a/b.ino"), board("arduino:avr:uno"), tree.builds, *lease, cache);
        ASSERT_TRUE(nested) << nested.error().message;
        EXPECT_FALSE(nested->from_cache);
    }

    // A lease of another board fails, cached map or not, and leaves nothing behind.
    for (const std::string fqbn : {"arduino:avr:uno", "arduino:avr:nano"}) {
        SCOPED_TRACE(fqbn);
        const auto other = start_toolchain_identity_lease(tree.root, board("arduino:avr:mega"));
        ASSERT_TRUE(other) << other.error().message;
        // By now uno has a stored map and nano has none. Both fail at the lease check made while
        // the key is built, before the table is looked at.
        const auto refused = resolve_leased_platform_properties(tree.request(fqbn, "sketch.ino"), board(fqbn),
                                                                tree.builds, *other, cache);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message,
                  "toolchain identity lease target mismatch; refusing cross-sysroot or cross-FQBN reuse");
    }
    // A Core package change fails the old lease and resolves afresh under a new one.
    toolchain_identity::bump_managed_package_generation();
    const auto stale = resolve_leased_platform_properties(
        tree.request("arduino:avr:uno", "sketch.ino"), board("arduino:avr:uno"), tree.builds, *lease, cache);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message,
              "managed Core packages changed after the toolchain identity lease started");
    const auto renewed = start_toolchain_identity_lease(tree.root, board("arduino:avr:uno"));
    ASSERT_TRUE(renewed) << renewed.error().message;
    const auto fresh =
        resolve_leased_platform_properties(tree.request("arduino:avr:uno", "sketch.ino"),
                                           board("arduino:avr:uno"), tree.builds, *renewed, cache);
    ASSERT_TRUE(fresh) << fresh.error().message;
    // The first map was stored under the earlier generation, so the lookup drops it although
    // board, folders and project name are the same.
    EXPECT_FALSE(fresh->from_cache);
}

}  // namespace
}  // namespace zarn::engine::pipeline
