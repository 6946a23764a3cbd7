/*
 * Checks the log's byte arithmetic at its edges, with limits written as the marker's 75 bytes plus
 * the room wanted for head and tail. Most tests append a few pieces and compare the rendered text;
 * others read `head`, `tail` or `seen_bytes` directly to see where a piece went. A two-byte
 * character serves to show that cuts move to a character boundary.
 */
#include "engine/build_services/bounded_build_log.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace zarn::engine::build_services {
namespace {

constexpr std::string_view k_e_acute = "\xC3\xA9";

// The other tests write 75 as a plain number, so a changed marker text should fail here first.
TEST(BoundedBuildLog, MarkerHasItsRealLength) {
    EXPECT_EQ(LOG_TRUNCATION_MARKER.size(), 75u);
}

TEST(BoundedBuildLog, LimitOfTheMarkerAloneKeepsNothing) {
    // The limit leaves no room, so both caps are 0 whatever head share is asked for. One byte is
    // then counted but not kept, which is enough to show the marker.
    BoundedBuildLog log = new_bounded_build_log(75, 10);
    EXPECT_EQ(render_bounded_log(log), "");
    append_bounded_log(log, "");
    EXPECT_EQ(log.seen_bytes, 0u);
    EXPECT_EQ(render_bounded_log(log), "");
    append_bounded_log(log, "x");
    EXPECT_EQ(render_bounded_log(log), LOG_TRUNCATION_MARKER);
}

TEST(BoundedBuildLog, MarkerAppearsExactlyWhenTheBudgetIsExceeded) {
    // The room is 1'048'576 - 75 = 1'048'501 bytes: 131'072 for the head and 917'429 for the tail.
    // The é and the 917'427 letters after it fill the tail exactly, so nothing is lost yet.
    BoundedBuildLog log = new_bounded_build_log(1'048'576, 131'072);
    append_bounded_log(log, std::string(131'072, 'h'));
    append_bounded_log(log, k_e_acute);
    append_bounded_log(log, std::string(1'048'501 - 131'072 - 2, 't'));
    const std::string whole = render_bounded_log(log);
    EXPECT_EQ(whole.size(), 1'048'501u);
    EXPECT_EQ(whole.find(LOG_TRUNCATION_MARKER), std::string::npos);

    // One byte more leaves 917'428 for the old tail. Dropping a single byte would split the é, so
    // two go, and the result is one byte under the limit.
    append_bounded_log(log, "!");
    const std::string cut = render_bounded_log(log);
    // The oldest tail bytes go up to the next character start: both bytes of the é.
    EXPECT_EQ(cut.size(), 1'048'575u);
    EXPECT_EQ(cut.substr(0, 131'072), std::string(131'072, 'h'));
    EXPECT_EQ(cut.substr(131'072, 75), LOG_TRUNCATION_MARKER);
    EXPECT_EQ(cut.substr(131'072 + 75), std::string(1'048'501 - 131'072 - 2, 't') + "!");
}

TEST(BoundedBuildLog, CharactersNeverStraddleTheHeadOrTheTailStart) {
    // After the marker's 75 bytes, the head may hold 3 and the tail 5.
    BoundedBuildLog log = new_bounded_build_log(75 + 3 + 5, 3);
    append_bounded_log(log, "ab");
    // Only one byte of room is left in the head: the é goes to the tail whole.
    append_bounded_log(log, k_e_acute);
    EXPECT_EQ(log.head, "ab");
    EXPECT_EQ(log.tail, k_e_acute);
    append_bounded_log(log, "c");
    EXPECT_EQ(log.head, "abc");

    // A long append keeps its last bytes from the first character start within its last five bytes.
    append_bounded_log(log, "xyz" + std::string(k_e_acute) + std::string(k_e_acute) + "q");
    EXPECT_EQ(log.tail, std::string(k_e_acute) + std::string(k_e_acute) + "q");
}

TEST(BoundedBuildLog, HeadNeverExceedsItsRoomEvenForAWideFirstCharacter) {
    // The head cap is 1 and the tail cap 11. The é needs two bytes, so the head stays empty
    // instead of going over its cap.
    BoundedBuildLog log = new_bounded_build_log(75 + 4 + 8, 1);
    append_bounded_log(log, k_e_acute);
    EXPECT_EQ(log.head, "");
    EXPECT_EQ(log.tail, k_e_acute);
    append_bounded_log(log, "z");
    EXPECT_EQ(log.head, "z");
}

TEST(BoundedBuildLog, LinesAlwaysGetTheirOwnLineFeed) {
    BoundedBuildLog log = new_bounded_build_log(1'000, 100);
    // The line feed is added without looking at how the text ends, unlike in
    // `append_build_log_chunk`, so a text that brings its own gets an empty line.
    append_bounded_log_line(log, "done\n");
    EXPECT_EQ(take_bounded_log(std::move(log)), "done\n\n");
}

TEST(BoundedBuildLog, MergedLogsKeepTheMarkerAndCloseTheHead) {
    BoundedBuildLog log = new_bounded_build_log(1'000, 100);
    append_bounded_log(log, "head");
    // The head has used 4 of its 100 bytes and would have taken "tail" too. No byte is lost
    // either, 8 seen and 8 held, so both the placing and the marker come from this flag alone.
    log.middle_omitted = true;
    append_bounded_log(log, "tail");
    EXPECT_EQ(render_bounded_log(log), "head" + std::string(LOG_TRUNCATION_MARKER) + "tail");
}

TEST(BoundedBuildLog, SeenBytesSaturate) {
    BoundedBuildLog log = new_bounded_build_log(100, 10);
    // Adding 4 to the largest value would wrap to 3; the count has to stay at the maximum.
    log.seen_bytes = std::numeric_limits<std::uint64_t>::max();
    append_bounded_log(log, "more");
    EXPECT_EQ(log.seen_bytes, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace zarn::engine::build_services
