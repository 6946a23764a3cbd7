#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "engine/build_services/bounded_build_log.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::arduino_client::streaming {

// Pushes one event to the user interface; failures are the sender's to swallow.
using EventEmitter = std::function<void(std::string_view event, json::Value payload)>;

inline constexpr std::string_view k_install_progress_event = "install-progress";
inline constexpr std::string_view k_install_finished_event = "install-finished";

// Size and head share of the core installation's kept standard error.
inline constexpr std::uint64_t k_install_stderr_log_limit = 262'144;
inline constexpr std::uint64_t k_install_stderr_log_head = 65'536;

// The kept standard error of a core installation, shared by its pump and the installation.
using SharedStderrLog = runtime::PoisonMutex<engine::build_services::BoundedBuildLog>;

// Turns a byte stream into valid UTF-8 pieces as they arrive: valid runs pass as one piece, each
// complete invalid sequence becomes a piece of one U+FFFD, and an incomplete sequence at the end of
// a read waits for the next one. Lines are neither split nor joined.
class Utf8PieceDecoder {
public:
    std::vector<std::string> push(std::string_view bytes);
    // What an incomplete sequence left at the end of the stream becomes.
    std::optional<std::string> finish();

private:
    std::string m_pending;
};

// "install-progress" with `text` as its payload.
void emit_install_progress(const EventEmitter& emit, std::string_view text);

// One piece of standard error: shown with "Error: " before it, logged, and kept in `log` unprefixed.
void forward_cli_output_line(const EventEmitter& emit, SharedStderrLog& log, std::string_view piece);

// Forward a core installation's standard output (as progress) or standard error (as above) piece by
// piece until the stream ends; the pipe is closed on return. A read error ends the pump with it.
Result<void> pump_cli_stdout_lines(platform::fs::Fd pipe, const EventEmitter& emit);
Result<void> pump_cli_stderr_lines(platform::fs::Fd pipe, const EventEmitter& emit, SharedStderrLog& log);

}  // namespace zarn::arduino_client::streaming
