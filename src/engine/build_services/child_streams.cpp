/*
 * Drains a child's two output pipes in one thread with poll. Each pass of read_child_streams
 * collects the streams still open, waits for data, the abort or the deadline, and then reads once
 * from each ready stream. The bytes go to the stream's bounded capture and, where there is a live
 * sender, on to it line by line. End and failure both reset the pipe, and a valid pipe is what
 * keeps a stream in the next pass.
 */
#include "engine/build_services/child_streams.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <span>

#include <fmt/format.h>

#include "engine/build_services/output_lines.hpp"

namespace zarn::engine::build_services {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t k_read_size = 8'192;

void close_stream(ChildStream& stream) {
    stream.pipe.reset();
    stream.live.reset();
}

void fail_stream(ChildStream& stream, std::string message) {
    // The error takes the place of the capture, so bytes gathered before the failure are dropped.
    stream.capture = std::unexpected(ProcessError{ProcessErrorKind::other, std::move(message)});
    close_stream(stream);
}

void offer_live(ChildStream& stream, std::string_view bytes) {
    // Joins the lines of one read into a single message; a line not yet ended waits in `pending`
    // for the next read.
    std::string text;
    for (const OutputLine& line : split_output_lines(stream.pending, bytes)) {
        text += line.text;
        if (line.ended_with_newline) {
            text += '\n';
        }
    }
    if (!text.empty()) {
        stream.live->try_send(std::move(text));
    }
}

// One read of a stream that poll found ready (bytes, its end, or an error).
void read_ready(ChildStream& stream, std::span<char> buffer) {
    const auto count = platform::process::read_pipe(stream.pipe, buffer, nullptr);
    if (!count) {
        fail_stream(stream, count.error().message);
        return;
    }
    // Zero bytes mean that every writer has closed the pipe. A last line without a line feed is
    // still in `pending` and must be sent before close_stream drops the sender.
    if (**count == 0) {
        if (stream.live) {
            if (auto line = flush_output_line(stream.pending)) {
                stream.live->try_send(std::move(line->text));
            }
        }
        close_stream(stream);
        return;
    }
    const std::string_view bytes(buffer.data(), **count);
    // The capture still holds a value here, because a failed stream has lost its pipe and is not
    // polled again.
    push_bounded_output_bytes(*stream.capture, bytes);
    if (stream.live) {
        offer_live(stream, bytes);
    }
}

int poll_timeout(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) {
        return -1;
    }
    // Rounds up, so 0.4 ms left waits 1 ms instead of spinning on a timeout of 0. The lower bound
    // matters because poll takes a negative timeout as no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

}  // namespace

ChildStream child_stream(std::string_view name, platform::fs::Fd pipe, std::optional<LiveOutputSender> live) {
    return ChildStream{name, std::move(pipe), new_output_capture(k_managed_capture_limit, k_managed_capture_head_share),
                       std::move(live), {}};
}

bool read_child_streams(ChildStreams& streams, const platform::process::Wakeup* abort, Clock::time_point deadline) {
    std::array<char, k_read_size> buffer;
    while (true) {
        // Open streams fill the front without gaps, and polled[i] owns fds[i] even after the first
        // stream has ended. The extra place is for the abort, which sits at fds[open].
        std::array<pollfd, std::tuple_size_v<ChildStreams> + 1> fds{};
        std::array<ChildStream*, std::tuple_size_v<ChildStreams>> polled{};
        std::size_t open = 0;
        for (ChildStream& stream : streams) {
            if (stream.pipe.valid()) {
                fds[open] = {stream.pipe.get(), POLLIN, 0};
                polled[open++] = &stream;
            }
        }
        if (open == 0) {
            return true;
        }
        // Checked here, not only through poll's timeout: a writer that never pauses keeps poll ready.
        if (deadline != Clock::time_point::max() && Clock::now() >= deadline) {
            return false;
        }
        std::size_t watched = open;
        if (abort != nullptr) {
            fds[watched++] = {abort->fd(), POLLIN, 0};
        }
        const int ready = ::poll(fds.data(), watched, poll_timeout(deadline));
        // A signal only starts a new pass, which works out the timeout from the deadline again, so
        // signals do not prolong the wait.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            const std::string message = std::strerror(errno);
            for (std::size_t index = 0; index < open; ++index) {
                fail_stream(*polled[index], message);
            }
            return true;
        }
        // The abort is looked at before the streams, so bytes that became ready in the same pass
        // stay unread.
        if (ready == 0 || (abort != nullptr && (fds[open].revents & POLLIN) != 0)) {
            return false;
        }
        for (std::size_t index = 0; index < open; ++index) {
            // Any event leads to a read, not only POLLIN: a closed writer may show as POLLHUP
            // alone, and only the read finds the end and closes the stream.
            if (fds[index].revents == 0) {
                continue;
            }
            ChildStream& stream = *polled[index];
            try {
                read_ready(stream, buffer);
            } catch (const std::exception& error) {
                fail_stream(stream, fmt::format("managed {} reader task failed: {}", stream.name, error.what()));
            }
        }
    }
}

}  // namespace zarn::engine::build_services
