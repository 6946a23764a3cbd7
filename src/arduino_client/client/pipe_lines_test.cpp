#include "arduino_client/client/pipe_lines.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zarn::arduino_client::client {
namespace {

// The lines a reader with a tiny buffer finds in `bytes`, written by another thread.
std::vector<std::string> read_lines(const std::string& bytes) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    platform::fs::Fd writer(ends[1]);
    std::jthread writing([&writer, &bytes] {
        EXPECT_TRUE(platform::fs::write_all(writer, bytes).has_value());
        writer.reset();
    });
    PipeLineReader reader{platform::fs::Fd(ends[0]), 3};
    std::vector<std::string> lines;
    for (;;) {
        auto line = reader.next_line();
        EXPECT_TRUE(line.has_value());
        if (!line || !*line) {
            return lines;
        }
        lines.push_back(**line);
    }
}

TEST(PipeLineReader, SplitsAtLineFeedsAcrossReadBoundaries) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"\n", {""}},
        {"one\ntwo", {"one", "two"}},
        {"a\r\nbb\r\n", {"a", "bb"}},
        {"a\r\r\nb\rc", {"a\r", "b\rc"}},
        {"longer line\nx\n\n", {"longer line", "x", ""}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(read_lines(row.bytes), row.lines);
    }
}

}  // namespace
}  // namespace zarn::arduino_client::client
