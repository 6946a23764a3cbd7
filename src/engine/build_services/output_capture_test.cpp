/*
 * Exercises the capture with limits of a few bytes, so the place of each byte in head or tail can
 * be followed by hand.
 */
#include "engine/build_services/output_capture.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace zarn::engine::build_services {
namespace {

TEST(OutputCapture, KeepsHeadAndNewestTailAndKnowsWhenItDroppedBytes) {
    OutputCapture exact = new_output_capture(10, 4);
    push_bounded_output_bytes(exact, "0123456789");
    EXPECT_TRUE(is_capture_complete(exact));
    EXPECT_EQ(capture_into_bytes(std::move(exact)), "0123456789");

    OutputCapture over = new_output_capture(10, 4);
    // Eleven bytes meet a budget of ten: the head stops at 0123, the tail grows to 456789, and X
    // pushes out the 4.
    for (const char* chunk : {"01", "2345", "6", "789", "X"}) {
        push_bounded_output_bytes(over, chunk);
    }
    EXPECT_FALSE(is_capture_complete(over));
    EXPECT_EQ(over.seen_bytes, 11u);
    EXPECT_EQ(over.head, "0123");
    EXPECT_EQ(over.tail, "56789X");
}

TEST(OutputCapture, ChunkStraddlingTheHeadAndChunksLongerThanTheTail) {
    OutputCapture capture = new_output_capture(8, 3);
    push_bounded_output_bytes(capture, "ab");
    // The c completes the head; the nine bytes left exceed the tail cap of 5, so only the last
    // five stay.
    push_bounded_output_bytes(capture, "cdefghijkl");
    EXPECT_EQ(capture.head, "abc");
    EXPECT_EQ(capture.tail, "hijkl");
    EXPECT_EQ(capture_tail_text(capture, 2), "kl");
    EXPECT_EQ(capture_tail_text(capture, 100), "hijkl");
}

TEST(OutputCapture, TailTextIgnoresTheHeadAndReplacesInvalidBytes) {
    OutputCapture fits = new_output_capture(16, 8);
    // All five bytes fit in the head, which leaves the tail empty.
    push_bounded_output_bytes(fits, "short");
    EXPECT_EQ(capture_tail_text(fits, 4096), "");

    OutputCapture invalid = new_output_capture(4, 0);
    // 0xFF occurs in no UTF-8 sequence and comes back as the three bytes of U+FFFD.
    push_bounded_output_bytes(invalid, "a\xff");
    EXPECT_EQ(capture_tail_text(invalid, 4), "a\xEF\xBF\xBD");
}

TEST(OutputCapture, SeenBytesSaturate) {
    OutputCapture capture = new_output_capture(4, 2);
    // From here three more bytes would wrap the count to 1.
    capture.seen_bytes = std::numeric_limits<std::uint64_t>::max() - 1;
    push_bounded_output_bytes(capture, "abc");
    EXPECT_EQ(capture.seen_bytes, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace zarn::engine::build_services
