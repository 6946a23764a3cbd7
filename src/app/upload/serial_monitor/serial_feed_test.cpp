/*
 * Tests the line backlog with hand-made steps and with random input, then the feed built on it
 * with sinks that either hold back the written callback or call it at once. The larger tests work
 * by accounting: lines that came out plus lines counted as dropped must equal the lines written.
 * Since each line starts with its number, a line that arrives can be compared with the one that
 * was sent, which shows up a splice, a swap or a repeat.
 */
#include "app/upload/serial_monitor/serial_feed.hpp"

#include <random>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zarn::app::upload {
namespace {

// A view and not a copy, so the text must live until the call that takes the span has returned.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Only text closed by a line feed counts, so "a\nb" gives just "a". A carriage return stays part
// of its line.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t feed = text.find('\n'); feed != std::string_view::npos; feed = text.find('\n', from)) {
        lines.emplace_back(text.substr(from, feed - from));
        from = feed + 1;
    }
    return lines;
}

// A step of a backlog's life: bytes the port received, or a take of at most this many bytes.
using Step = std::variant<std::string, std::size_t>;

TEST(LineBacklog, DropsWholeLinesAndNeverTheRestOfATakenLine) {
    struct Case {
        const char* name;
        std::size_t bound;
        std::vector<Step> steps;
        std::string taken;
        std::uint64_t dropped;
    };
    // In the second row 12 bytes meet a bound of 8, so at least 4 must go. The first line feed
    // that frees enough is at index 5, which drops l1 and l2 and leaves 6 bytes. In the last row
    // "a" is taken first, so its line feed at the front is protected: of the 9 bytes then held,
    // "b\nc\n" goes and "\nd\ne\n" stays.
    const std::vector<Case> cases = {
        {"within the bound nothing goes", 16, {std::string("ab\ncd\n"), std::size_t{100}}, "ab\ncd\n", 0},
        {"the oldest whole lines go first", 8, {std::string("l1\nl2\nl3\nl4\n"), std::size_t{100}}, "l3\nl4\n", 2},
        {"CR LF stays whole", 6, {std::string("l1\r\nl2\r\nl3\r\n"), std::size_t{100}}, "l3\r\n", 2},
        {"a taken line's rest is kept and the lines after it go",
         8,
         {std::string("ab"), std::size_t{100}, std::string("c\nl2\nl3\nl4\n"), std::size_t{100}},
         "abc\nl3\nl4\n",
         1},
        {"a line longer than the bound is skipped to its end",
         8,
         {std::string("0123456789"), std::string("ab\nok\n"), std::size_t{100}},
         "ok\n",
         1},
        {"an endless rest of a taken line keeps its line feed",
         8,
         {std::string("ab"), std::size_t{100}, std::string("0123456789"), std::string("xy\nok\n"), std::size_t{100}},
         "ab\nok\n",
         1},
        {"a too long rest of a taken line costs only that line",
         8,
         {std::string("ab"), std::size_t{100}, std::string("0123456789\nok\n"), std::size_t{100}},
         "ab\nok\n",
         1},
        {"a partial tail of a new line goes with its rest",
         8,
         {std::string("l1\n0123456789"), std::string("z\nok\n"), std::size_t{100}},
         "l1\nok\n",
         1},
        {"takes keep port order across cuts",
         6,
         {std::string("a\nb\n"), std::size_t{1}, std::string("c\nd\ne\n"), std::size_t{100}},
         "a\nd\ne\n",
         2},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        LineBacklog backlog(row.bound);
        std::string taken;
        for (const Step& step : row.steps) {
            if (const auto* text = std::get_if<std::string>(&step)) {
                backlog.append(bytes_of(*text));
                // The bound has to hold after each append, not just once the steps are done.
                EXPECT_LE(backlog.size(), row.bound);
            } else {
                taken += text_of(backlog.take(std::get<std::size_t>(step)));
            }
        }
        EXPECT_EQ(taken, row.taken);
        EXPECT_EQ(backlog.take_dropped(), row.dropped);
        // Reading the count also resets it, so no dropped line is reported twice.
        EXPECT_EQ(backlog.take_dropped(), 0u);
    }
}

// Numbered lines cut into chunks at random places and taken at random sizes: every line that comes out
// is one the board wrote, whole, in order, and every other one is counted.
TEST(LineBacklog, EveryLineThatComesOutIsALineTheBoardWrote) {
    // The fixed seed makes each run cut and take at the same places, so a failure can be repeated.
    std::mt19937 random(20261230);
    std::string written;
    std::vector<std::string> board_lines;
    constexpr int k_lines = 20'000;
    for (int line = 0; line < k_lines; ++line) {
        // The longest line takes 67 bytes with its line feed, far below the bound of 512. Cuts
        // therefore remove whole lines from the front, and the skipping of an overlong line is
        // left to the table above.
        board_lines.push_back(fmt::format("{} {}\r", line, std::string(random() % 60, 'x')));
        written += board_lines.back() + "\n";
    }
    LineBacklog backlog(512);
    std::string taken;
    std::uint64_t dropped = 0;
    for (std::size_t at = 0; at < written.size();) {
        // At least one byte, so that the loop moves on, and never more than is left.
        const std::size_t length = std::min<std::size_t>(1 + random() % 300, written.size() - at);
        backlog.append(bytes_of(std::string_view(written).substr(at, length)));
        at += length;
        ASSERT_LE(backlog.size(), 512u);
        // About one chunk in four is followed by a take of at most 199 bytes, while a chunk brings
        // about 150 on average. Input outruns output, so the backlog has to drop lines.
        if (random() % 4 == 0) {
            taken += text_of(backlog.take(random() % 200));
        }
        dropped += backlog.take_dropped();
    }
    taken += text_of(backlog.take(written.size()));
    const std::vector<std::string> lines = lines_of(taken);
    // `lines_of` leaves out an unfinished tail without a word, so the end of the output is checked
    // by itself.
    ASSERT_EQ(taken.back(), '\n');
    int previous = -1;
    for (const std::string& line : lines) {
        const int number = std::stoi(line);
        // Strictly rising numbers rule out repeats and swaps; gaps are allowed, for they are the
        // dropped lines.
        ASSERT_GT(number, previous) << line;
        // Guards the index into `board_lines` below.
        ASSERT_LT(number, k_lines) << line;
        ASSERT_EQ(line, board_lines[static_cast<std::size_t>(number)]);
        previous = number;
    }
    EXPECT_GT(dropped, 0u);
    // Each line written must be accounted for exactly once, as received or as dropped.
    EXPECT_EQ(lines.size() + dropped, static_cast<std::size_t>(k_lines));
}

// A window sink that keeps each batch's written callback until the test lets it go, like a page that
// reads its socket only when told.
class HeldWindows {
public:
    // The callbacks capture `this`, so the object must outlive the feed that holds them. The plain
    // one reads `floodedLines` from whatever it is given and so serves flood events only.
    MonitorEvents events() {
        return {[this](std::string_view event, json::Value payload) {
                    log.push_back(fmt::format("{} {}", event, payload.as_object().find("floodedLines")->as_u64()));
                },
                [this](std::string_view event, json::Value payload, std::function<void()> written) {
                    EXPECT_EQ(event, "serial-data");
                    std::string batch;
                    for (const json::Value& byte : payload.as_array()) {
                        batch.push_back(static_cast<char>(byte.as_u64()));
                    }
                    log.push_back(fmt::format("data {}", batch.size()));
                    received += batch;
                    largest = std::max(largest, batch.size());
                    // Kept and not called: until it runs, the feed counts the batch as on its way
                    // and sends no other.
                    pending.push_back(std::move(written));
                }};
    }
    // Lets every batch on its way be written; true when there was one.
    bool release() {
        if (pending.empty()) {
            return false;
        }
        // Taken out of `pending` before the call, because `written` makes the feed send its next
        // batch from inside it, which appends to this same vector.
        auto written = std::move(pending.front());
        pending.erase(pending.begin());
        written();
        return true;
    }

    std::vector<std::string> log;
    std::string received;
    std::size_t largest = 0;
    std::vector<std::function<void()>> pending;
};

TEST(SerialFeed, OneBatchIsOnItsWayAndAFloodCostsCountedLinesNotMemory) {
    HeldWindows windows;
    auto feed = std::make_shared<SerialFeed>(windows.events());
    constexpr int k_lines = 100'000;  // about 1.6 MB of number lines
    std::string chunk;
    for (int line = 0; line < k_lines; ++line) {
        chunk += fmt::format("{},{},{}\r\n", line, line % 977, line % 13);
        // The second condition sends the last, shorter chunk, without which the final lines would
        // never reach the feed.
        if (chunk.size() > 4000 || line + 1 == k_lines) {
            feed->push(bytes_of(chunk));
            chunk.clear();
        }
    }
    ASSERT_EQ(windows.pending.size(), 1u) << "only the first batch left while the page did not read";
    std::size_t batches = 0;
    while (windows.release()) {
        ++batches;
        // Letting one batch go may bring the next one, but never two.
        ASSERT_LE(windows.pending.size(), 1u);
    }
    EXPECT_LE(windows.largest, k_feed_batch_bytes);
    // The page read nothing during the pushes, so it can get only the first chunk, which left at
    // once, and what the backlog still held. The second 4001 is slack.
    EXPECT_LE(windows.received.size(), 4001 + k_feed_backlog_bytes + 4001);
    // 256 KiB in batches of 32 KiB makes 8.
    EXPECT_GE(batches, k_feed_backlog_bytes / k_feed_batch_bytes);

    // The count comes right before the batch that follows the gap and adds up with what arrived.
    std::uint64_t flooded = 0;
    for (std::size_t at = 0; at < windows.log.size(); ++at) {
        if (windows.log[at].starts_with("serial-flood ")) {
            // 13 is the length of the prefix matched above, so what remains is the count.
            flooded += std::stoull(windows.log[at].substr(13));
            // A flood event must not be the last entry; this also keeps the next line within the
            // log.
            ASSERT_LT(at + 1, windows.log.size());
            EXPECT_TRUE(windows.log[at + 1].starts_with("data ")) << windows.log[at + 1];
        }
    }
    const std::vector<std::string> lines = lines_of(windows.received);
    EXPECT_EQ(lines.size() + flooded, static_cast<std::size_t>(k_lines));
    int previous = -1;
    for (const std::string& line : lines) {
        const int number = std::stoi(line);
        ASSERT_GT(number, previous) << line;
        // The whole line is rebuilt from its number, so two lines joined across a gap would not
        // match.
        ASSERT_EQ(line, fmt::format("{},{},{}\r", number, number % 977, number % 13));
        previous = number;
    }
    // The oldest lines go first, so the newest one has to survive the flood.
    EXPECT_EQ(lines.back(), fmt::format("{},{},{}\r", k_lines - 1, (k_lines - 1) % 977, (k_lines - 1) % 13));

    // Once the page keeps up, nothing more goes.
    feed->push(bytes_of("after\r\n"));
    // With nothing on its way, the push has already sent its batch, and this finds it waiting.
    ASSERT_TRUE(windows.release());
    EXPECT_TRUE(windows.received.ends_with("\r\nafter\r\n"));
    EXPECT_EQ(windows.log.back(), "data 7");
}

// The sink calls `written` before it returns, so the feed sends its next batch from within the
// emit of the previous one. That works only because the feed emits with its mutex released, as
// `written` locks it again.
TEST(SerialFeed, WindowsThatTakeEachBatchAtOnceGetEveryByteInOrder) {
    std::string received;
    std::size_t largest = 0;
    auto feed = std::make_shared<SerialFeed>(MonitorEvents{
        [](std::string_view event, json::Value) { ADD_FAILURE() << "nothing was dropped: " << event; },
        [&](std::string_view, json::Value payload, std::function<void()> written) {
            largest = std::max(largest, payload.as_array().size());
            for (const json::Value& byte : payload.as_array()) {
                received.push_back(static_cast<char>(byte.as_u64()));
            }
            // Comes after the bytes were stored: the nested call appends the following batch, and
            // calling it earlier would turn the order round.
            written();
        }});
    std::string written;
    for (int round = 0; round < 50; ++round) {
        // Each chunk is larger than one batch. The first has 40,003 bytes and leaves as 32,768 and
        // then 7,235, both within the same push, so the backlog is empty again before the next
        // round and nothing is dropped.
        const std::string chunk = fmt::format("{}:{}\n", round, std::string(40'000, 'a' + round % 26));
        written += chunk;
        feed->push(bytes_of(chunk));
    }
    EXPECT_EQ(received, written);
    EXPECT_LE(largest, k_feed_batch_bytes);
}

}  // namespace
}  // namespace zarn::app::upload
