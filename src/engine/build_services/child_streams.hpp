#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/runtime/bounded_channel.hpp"
#include "engine/build_services/output_capture.hpp"
#include "engine/build_services/process_error.hpp"
#include "platform/fs/fd.hpp"
#include "platform/process/wakeup.hpp"

namespace zarn::engine::build_services {

// Live standard-error text of a run; offered without waiting, so a slow consumer loses text rather than
// slowing the child. The run owns the sender and drops it when standard error ends.
using LiveOutputSender = runtime::ChannelSender<std::string>;

// One output stream of a child: its pipe until the stream ends or fails, then what it gave.
struct ChildStream {
    // "stdout" or "stderr", for messages.
    std::string_view name;
    platform::fs::Fd pipe;
    // The bytes so far within the managed limit, or the error that ended the stream.
    ProcessResult<OutputCapture> capture;
    // Where complete lines go as they come.
    std::optional<LiveOutputSender> live;
    // A line begun but not ended yet, for `live`.
    std::string pending;
};

using ChildStreams = std::array<ChildStream, 2>;

ChildStream child_stream(std::string_view name, platform::fs::Fd pipe,
                         std::optional<LiveOutputSender> live = std::nullopt);

// Reads, in the calling thread, whichever stream has bytes until every stream has ended (true), `abort`
// is raised or `deadline` passes (false, the open streams left open). A stream whose read fails keeps
// the error and is closed at once, as is one at its end, and its live sender dropped; the other is read
// on, so a child never blocks on a pipe no one reads.
bool read_child_streams(ChildStreams& streams, const platform::process::Wakeup* abort,
                        std::chrono::steady_clock::time_point deadline);

}  // namespace zarn::engine::build_services
