/*
 * Checks on real pipes that moving an Fd leaves one owner to close the descriptor, and that failed
 * writes return their errno.
 */
#include "platform/fs/fd.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>

#include <gtest/gtest.h>

namespace zarn::platform::fs {
namespace {

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(Fd, ClosesOnceWhenOwnershipMoves) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    Fd write_end(pipe_ends[1]);
    {
        Fd read_end(pipe_ends[0]);
        Fd moved(std::move(read_end));
        // The number itself stays open here; just the ownership has left `read_end`.
        EXPECT_FALSE(read_end.valid());
        EXPECT_TRUE(is_open(pipe_ends[0]));
    }
    EXPECT_FALSE(is_open(pipe_ends[0]));

    const int raw = write_end.release();
    EXPECT_FALSE(write_end.valid());
    EXPECT_TRUE(is_open(raw));
    ::close(raw);
}

TEST(Fd, WriteAllReportsTheSystemError) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    Fd read_end(pipe_ends[0]);
    Fd write_end(pipe_ends[1]);
    ASSERT_TRUE(write_all(write_end, "abc"));
    // One byte more than is written, so the zeroed last byte ends the string.
    char buffer[4] = {};
    ASSERT_EQ(::read(read_end.get(), buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "abc");

    // The read end of a pipe is not open for writing, so write fails with EBADF.
    const auto refused = write_all(read_end, "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EBADF);
    EXPECT_EQ(refused.error().text(), "Bad file descriptor");
}

TEST(Fd, APipeWithoutReaderIsAnErrorNotASignal) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    Fd write_end(pipe_ends[1]);
    ::close(pipe_ends[0]);
    const auto refused = write_to_pipe(write_end, "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EPIPE);
    // A SIGPIPE still pending here would mean `write_to_pipe` had blocked the signal without
    // taking it back.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

}  // namespace
}  // namespace zarn::platform::fs
