/*
 * Runs the chunked pool over ten numbers with one chunk that throws, then checks the chunk sizing,
 * the joining of results, the empty input and the bounds of the worker count.
 */
#include "engine/build_services/worker_pool.hpp"

#include <numeric>
#include <stdexcept>

#include <gtest/gtest.h>

namespace zarn::engine::build_services {
namespace {

TEST(WorkerPool, ChunksInOrderAndKeepsFailuresInPlace) {
    std::vector<int> items(10);
    std::iota(items.begin(), items.end(), 1);
    // Rounded up: (10 + 4 - 1) / 4 = 3, so the chunks are 1-3, 4-6, 7-9 and a last one with 10
    // alone.
    EXPECT_EQ(chunk_size_for(items.size(), 4), 3u);
    const auto sums =
        run_chunked_pool<int>(items, chunk_size_for(items.size(), 4), k_evidence_validation_worker_failed,
                              [](std::span<const int> chunk) {
                                  // True for the second chunk alone; the worker catches the throw,
                                  // so the other entries still hold 6, 24 and 10.
                                  if (chunk.front() == 4) {
                                      throw std::runtime_error("broken");
                                  }
                                  return std::accumulate(chunk.begin(), chunk.end(), 0);
                              });
    ASSERT_EQ(sums.size(), 4u);
    EXPECT_EQ(sums[0], 6);
    EXPECT_EQ(sums[1].error(), "parallel evidence validation worker panicked");
    EXPECT_EQ(sums[2], 24);
    EXPECT_EQ(sums[3], 10);

    EXPECT_EQ(first_failure_or_all(sums).error(), "parallel evidence validation worker panicked");
    std::vector<std::expected<int, std::string>> fine{1, 2};
    EXPECT_EQ(first_failure_or_all(fine), (std::vector<int>{1, 2}));
    // No items make no chunks, so the step is not called.
    EXPECT_TRUE(run_chunked_pool<int>({}, 3, k_evidence_capture_worker_failed, [](std::span<const int>) {
                    return 0;
                }).empty());
    EXPECT_EQ(evidence_worker_count(0), 1u);
    EXPECT_LE(evidence_worker_count(100), 8u);
}

}  // namespace
}  // namespace zarn::engine::build_services
