/*
 * Feeds the decoder hand-made reads and the pumps real pipes, then compares the pieces, events and
 * kept log with what is expected. The decoder cases depend on where one read ends and the next
 * begins, so each row lists its reads separately. The pump tests record events through an emitter
 * and need the pipe's write end closed, because a pump returns only at the end of the stream or on
 * a read error.
 */
#include "arduino_client/streaming/output_pumps.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "base/json/value.hpp"

namespace zarn::arduino_client::streaming {
namespace {

using Pieces = std::vector<std::string>;
const std::string k_fffd = "\xEF\xBF\xBD";

TEST(Utf8PieceDecoder, ForwardsValidRunsAndReplacesEachInvalidSequence) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        Pieces pieces;  // every piece of every read, then what the end of the stream adds
    };
    // Some literals are split after a hex escape because the escape would otherwise take in the
    // following "cd" as more hex digits.
    const std::vector<Case> cases{
        {"valid text is one piece per read, line breaks inside", {"a\nb", "c\r\n"}, {"a\nb", "c\r\n"}},
        {"a character split across reads arrives whole in the later piece",
         {"ab\xE4\xB8",
          "\xAD"
          "cd"},
         {"ab",
          "\xE4\xB8\xAD"
          "cd"}},
        {"a stray invalid byte splits the text in three",
         {"ab\xFF"
          "cd"},
         {"ab", k_fffd, "cd"}},
        {"an invalid byte at the end of a read is complete", {"ab\x80"}, {"ab", k_fffd}},
        {"a broken sequence is replaced once",
         {"\xE4\xB8"
          "x"},
         {k_fffd, "x"}},
        {"an incomplete sequence at the end of the stream", {"ab\xF0\x9F"}, {"ab", k_fffd}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Utf8PieceDecoder decoder;
        Pieces pieces;
        for (const std::string& read : row.reads) {
            for (std::string& piece : decoder.push(read)) {
                pieces.push_back(std::move(piece));
            }
        }
        // Added after all reads, so a sequence cut off by the end of the stream appears as the
        // last piece.
        if (auto rest = decoder.finish()) {
            pieces.push_back(*rest);
        }
        EXPECT_EQ(pieces, row.pieces);
    }
}

struct Recorded {
    std::vector<std::pair<std::string, std::string>> events;
    EventEmitter emitter() {
        // The lambda captures `this`, so the Recorded object must stay in place and outlive the
        // emitter.
        return [this](std::string_view event, json::Value payload) {
            events.emplace_back(std::string(event), payload.as_string());
        };
    }
};

// A pipe whose write end receives `bytes` and is then closed.
platform::fs::Fd pipe_with(std::string_view bytes) {
    // The bytes are written before anyone reads, so they must fit in the pipe's buffer; a larger
    // text needs a writer thread. The write end closes when the function returns, which gives the
    // reader its end of stream.
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    platform::fs::Fd read_end(ends[0]);
    platform::fs::Fd write_end(ends[1]);
    EXPECT_TRUE(platform::fs::write_all(write_end, bytes).has_value());
    return read_end;
}

TEST(OutputPumps, StandardOutputIsProgressAfterTheThreadNotice) {
    Recorded recorded;
    ASSERT_TRUE(pump_cli_stdout_lines(pipe_with("Downloading avr\n"), recorded.emitter()));
    // The newline stays in the payload, since pieces are not split into lines.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"install-progress", "DEBUG: Log thread active"}, {"install-progress", "Downloading avr\n"}};
    EXPECT_EQ(recorded.events, expected);
}

TEST(OutputPumps, StandardErrorIsPrefixedForTheUserButKeptPlainInTheLog) {
    Recorded recorded;
    SharedStderrLog log(
        engine::build_services::new_bounded_build_log(k_install_stderr_log_limit, k_install_stderr_log_head));
    ASSERT_TRUE(pump_cli_stderr_lines(pipe_with("no such platform\n"), recorded.emitter(), log));
    const std::vector<std::pair<std::string, std::string>> expected{
        {"install-progress", "Error: no such platform\n"}};
    EXPECT_EQ(recorded.events, expected);
    EXPECT_EQ(engine::build_services::render_bounded_log(*log.lock()), "no such platform\n");
}

TEST(OutputPumps, KeptStandardErrorIsCappedWithHeadAndTail) {
    Recorded recorded;
    SharedStderrLog log(
        engine::build_services::new_bounded_build_log(k_install_stderr_log_limit, k_install_stderr_log_head));
    // 400,008 bytes are more than the log's limit of 262,144, so the middle has to go, while
    // "head" and "tail" show that both ends are kept.
    const std::string noise = "head" + std::string(400'000, 'x') + "tail";
    std::thread writer;
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    platform::fs::Fd write_end(ends[1]);
    // A pipe holds far less than this text by default, so the write blocks until the pump reads.
    // Writing on the test's own thread would never finish.
    writer = std::thread([&] {
        (void)platform::fs::write_all(write_end, noise);
        // Closes the write end; without this the pump would wait for more data and the join below
        // would never be reached.
        write_end = platform::fs::Fd();
    });
    ASSERT_TRUE(pump_cli_stderr_lines(platform::fs::Fd(ends[0]), recorded.emitter(), log));
    writer.join();
    const std::string kept = engine::build_services::render_bounded_log(*log.lock());
    EXPECT_LE(kept.size(), k_install_stderr_log_limit);
    EXPECT_TRUE(kept.starts_with("head"));
    EXPECT_TRUE(kept.ends_with("tail"));
    // The marker shows that the cut is visible to a reader of the log.
    EXPECT_NE(kept.find(engine::build_services::LOG_TRUNCATION_MARKER), std::string::npos);
}

}  // namespace
}  // namespace zarn::arduino_client::streaming
