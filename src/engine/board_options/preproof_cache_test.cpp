/*
 * Drives the cache with hand-made time points, so age limits of hours are checked without waiting.
 * Each test stores proofs, then looks them up with a generation and a "now" of its own choosing,
 * and the outcome depends on those two values together with the key. Lookups can change the cache
 * as well as read it, so the order of the calls inside a test matters.
 */
#include "engine/board_options/preproof_cache.hpp"

#include <gtest/gtest.h>

namespace zarn::engine::board_options {
namespace {

using namespace std::chrono_literals;

CompileTargetProof proof_at(std::chrono::steady_clock::time_point at, std::uint64_t generation = 1) {
    return {"1.8.6", "key", "local", std::nullopt, at, generation};
}

TEST(CompileTargetPreproofCache, ExpiresByAgeAndGeneration) {
    CompileTargetPreproofCache cache;
    const auto start = std::chrono::steady_clock::time_point{} + 100h;
    cache.cache_compile_target_preproof("a:b:c", proof_at(start));
    // The age limit is inclusive: at exactly 28800 seconds (8 hours) the proof still counts, and
    // one second later it does not.
    EXPECT_TRUE(cache.lookup_compile_target_preproof("a:b:c", 1, start + 28800s));
    EXPECT_FALSE(cache.lookup_compile_target_preproof("a:b:c", 1, start + 28801s));

    cache.cache_compile_target_preproof("a:b:c", proof_at(start, 1));
    cache.cache_compile_target_preproof("d:e:f", proof_at(start, 2));
    // The key is unknown, so the miss itself is no surprise; the call is made for its side effect.
    // Asking with generation 2 removes "a:b:c", stored under generation 1, and leaves "d:e:f".
    EXPECT_FALSE(cache.lookup_compile_target_preproof("x:y:z", 2, start));
    EXPECT_EQ(cache.size(), 1u) << "a lookup drops entries of other generations";
    EXPECT_EQ(cache.lookup_compile_target_preproof("d:e:f", 2, start)->core_version, "1.8.6");
}

TEST(CompileTargetPreproofCache, EvictsTheOldestOnlyForANewKey) {
    CompileTargetPreproofCache cache;
    const auto start = std::chrono::steady_clock::time_point{} + 100h;
    // Fills the cache to its 64 entries, each a second younger than the one before, which makes
    // "board0" the oldest.
    for (int i = 0; i < 64; ++i) {
        cache.cache_compile_target_preproof("board" + std::to_string(i),
                                            proof_at(start + std::chrono::seconds(i)));
    }
    // Storing a key that is already present replaces its entry, so a full cache evicts nothing
    // here. Had this call evicted "board0", the next one would have taken "board1" and the last
    // expectation would fail.
    cache.cache_compile_target_preproof("board5", proof_at(start + 100s));
    EXPECT_EQ(cache.size(), 64u);
    cache.cache_compile_target_preproof("new", proof_at(start + 101s));
    EXPECT_EQ(cache.size(), 64u);
    // At 200 seconds even "board0" is far below the 28800 second limit, so only eviction explains
    // its absence.
    EXPECT_FALSE(cache.lookup_compile_target_preproof("board0", 1, start + 200s));
    EXPECT_TRUE(cache.lookup_compile_target_preproof("board1", 1, start + 200s));
}

TEST(CompileTargetPreproofCache, ReturnsTheStoredToolchainLeaseUnchanged) {
    CompileTargetPreproofCache cache;
    const auto start = std::chrono::steady_clock::time_point{} + 100h;
    CompileTargetProof proof = proof_at(start, 3);
    proof.toolchain_lease =
        toolchain_identity::ToolchainIdentityLease{"/roots/a",
                                                   "arduino:avr:uno",
                                                   "arduino|avr|1.8.6|" + std::string(64, 'a'),
                                                   3,
                                                   true,
                                                   toolchain_identity::ToolchainIdentitySource::persistent};
    cache.cache_compile_target_preproof("arduino:avr:uno", proof);
    const auto found = cache.lookup_compile_target_preproof("arduino:avr:uno", 3, start);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->toolchain_lease, proof.toolchain_lease);
    EXPECT_FALSE(cache.lookup_compile_target_preproof("arduino:avr:uno", 4, start))
        << "a package change drops it";
}

}  // namespace
}  // namespace zarn::engine::board_options
