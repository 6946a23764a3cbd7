/*
 * Runs the command through its command table against a small AVR-like toolchain tree, the way a
 * dispatched call reaches it. One test follows a stored proof through a concurrent request, a
 * compile's lease and a package change; the other checks that refused requests leave the cache
 * empty.
 */
#include "app/compile/target_preproof/target_preproof.hpp"

#include <future>
#include <set>

#include <gtest/gtest.h>

#include "app/dispatch/test_context.hpp"
#include "engine/toolchain_identity/persistent.hpp"
#include "tests/support/toolchain_trees.hpp"

namespace zarn::app::compile {
namespace {

class TargetPreproof : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    // The tree sits at `temp / "sysroot"`, the same path the lease test passes as its sysroot.
    void SetUp() override { testing::toolchain_trees::make_avr_like_root(temp / "sysroot"); }

    // Without a package the argument is left out altogether, which the command reads as no board
    // package selected.
    dispatch::CommandOutcome prove(std::string_view fqbn, std::optional<std::string> package = std::nullopt) {
        dispatch::Arguments arguments;
        arguments.set("fqbn", json::Value(fqbn));
        if (package) {
            arguments.set("boardPackageId", json::Value(*package));
        }
        return target_preproof_command_bodies().at("preproof_compile_target")(
            dispatch::BodyInput{context, "main", arguments});
    }
    static std::string text_of(const json::Value& result, std::string_view key) {
        return result.as_object().find(key)->as_string();
    }
};

// The padded and the plain spelling resolve to one FQBN text, so both requests contend for the
// same lock and cache entry.
TEST_F(TargetPreproof, TwoProofsTogetherComputeOneLeaseThatTheNextCompileTakes) {
    auto first = std::async(std::launch::async, [&] { return prove(" arduino:avr:uno "); });
    auto second = std::async(std::launch::async, [&] { return prove("arduino:avr:uno"); });
    const dispatch::CommandOutcome results[] = {first.get(), second.get()};
    // Either request may win the lock, so the flags are compared as an unordered collection: one
    // computed the lease, the other found it.
    std::multiset<bool> hits;
    for (const auto& result : results) {
        ASSERT_TRUE(result) << result.error().as_string();
        EXPECT_EQ(text_of(*result, "fqbn"), "arduino:avr:uno");
        EXPECT_EQ(text_of(*result, "coreVersion"), "1.8.7");
        EXPECT_EQ(text_of(*result, "toolchainKey"), text_of(*results[0], "toolchainKey"));
        hits.insert(result->as_object().find("cacheHit")->as_bool());
    }
    EXPECT_EQ(hits, (std::multiset<bool>{false, true}));

    // Reads the cache the command filled; the "target-preproof" source shows that the stored lease
    // was taken.
    const auto lease =
        start_target_toolchain_lease(context.target_preproofs->cache, temp / "sysroot",
                                     engine::fqbn::BoardTarget::decode("arduino:avr:uno").value());
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->source, k_target_preproof_source);

    // A Core install in between makes the next proof compute a new lease.
    engine::toolchain_identity::bump_managed_package_generation();
    const auto after_install = prove("arduino:avr:uno");
    ASSERT_TRUE(after_install);
    // The stored proof carries the generation before the bump, so a lookup with the new one
    // misses.
    EXPECT_FALSE(after_install->as_object().find("cacheHit")->as_bool());
}

// The rows stop at different checks: blank text, length, custom board identity, package id
// characters, certification and the local board declaration.
TEST_F(TargetPreproof, RefusalsStoreNothing) {
    const struct {
        std::string fqbn;
        std::optional<std::string> package;
        std::string refusal;
    } rows[] = {
        {"  ", std::nullopt, "Compile target preproof requires a non-empty FQBN of at most 2048 bytes"},
        {"arduino:avr:uno:" + std::string(2040, 'x'), std::nullopt,
         "Compile target preproof requires a non-empty FQBN of at most 2048 bytes"},
        {"../x", std::nullopt, "Compile target preproof skipped: unsafe custom board identity"},
        {"arduino:avr:uno", "my board", "板卡包身份包含不安全字符，已阻止构建。"},
        {"arduino:avr:uno", "lab-board",
         "板卡包 lab-board 缺失、认证失效、内容已变化或 Core 环境未就绪，已阻止构建。"},
        {"arduino:avr:ghost", std::nullopt,
         "Compile target preproof skipped: arduino:avr:ghost is not declared by local installed boards.txt "
         "metadata"},
    };
    // The long row has 16 + 2040 = 2056 bytes, over the 2048 limit; the trace is cut to 20
    // characters to keep its output readable.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fqbn.substr(0, 20));
        const auto refused = prove(row.fqbn, row.package);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().as_string(), row.refusal);
    }
    // Checked once after all rows, so a proof left behind by any one of them would be counted.
    EXPECT_EQ(context.target_preproofs->cache.size(), 0u);
}

}  // namespace
}  // namespace zarn::app::compile
