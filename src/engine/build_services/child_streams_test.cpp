#include "engine/build_services/child_streams.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "platform/process/child_process.hpp"

namespace zarn::engine::build_services {
namespace {

using platform::fs::Fd;
using platform::process::ChildProcess;
using platform::process::StreamMode;
using Clock = std::chrono::steady_clock;

ChildProcess start_shell(std::string script) {
    platform::process::ProcessCommand command = platform::process::make_command("sh", {"-c", std::move(script)});
    command.stdout_mode = StreamMode::pipe;
    command.stderr_mode = StreamMode::pipe;
    return std::move(ChildProcess::spawn(command).value());
}

// A failed read of one stream must not leave the other unread: the child would block on its full pipe.
TEST(ChildStreams, AReadErrorEndsOnlyItsStreamAndTheOtherIsReadToItsEnd) {
    const Fd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    for (const std::size_t failing : {0U, 1U}) {
        SCOPED_TRACE(failing);
        const std::size_t other = 1 - failing;
        // More than a pipe holds, so the child ends only if its stream is read on after the failure.
        ChildProcess child = start_shell(std::string("{ head -c 300000 /dev/zero | tr '\\0' e; printf end; }") +
                                         (other == 1 ? " >&2" : ""));
        ChildStreams streams{child_stream("stdout", child.take_stdout()), child_stream("stderr", child.take_stderr())};
        // A directory reads as an error; it stands for a pipe whose read fails.
        streams[failing].pipe.reset(::dup(folder.get()));
        ASSERT_TRUE(read_child_streams(streams, nullptr, Clock::time_point::max()));
        EXPECT_EQ(streams[failing].capture.error(), (ProcessError{ProcessErrorKind::other, "Is a directory"}));
        EXPECT_FALSE(streams[failing].pipe.valid());
        ASSERT_TRUE(streams[other].capture.has_value());
        EXPECT_EQ(capture_into_bytes(std::move(*streams[other].capture)), std::string(300'000, 'e') + "end");
        EXPECT_EQ(child.wait().value().code, 0);
    }
}

TEST(ChildStreams, AnAbortOrADeadlineLeavesQuietStreamsOpen) {
    ChildProcess child = start_shell("exec sleep 600");
    ChildStreams streams{child_stream("stdout", child.take_stdout()), child_stream("stderr", child.take_stderr())};
    platform::process::Wakeup abort;
    abort.raise();
    EXPECT_FALSE(read_child_streams(streams, &abort, Clock::time_point::max()));
    EXPECT_FALSE(read_child_streams(streams, nullptr, Clock::now()));
    for (const ChildStream& stream : streams) {
        EXPECT_TRUE(stream.pipe.valid());
        ASSERT_TRUE(stream.capture.has_value());
        EXPECT_EQ(stream.capture->seen_bytes, 0U);
    }
}

}  // namespace
}  // namespace zarn::engine::build_services
