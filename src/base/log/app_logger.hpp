#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/error/error.hpp"

namespace zarn::log {

enum class Level { error, warn, info, debug, trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_text(Level level);

// Target of the application's own lines.
inline constexpr std::string_view k_app_target = "corvane_lib";

// Payload of the "log://stream" event.
struct LogEventRecord {
    std::string level;
    std::string message;
    std::string timestamp;
    std::string target;

    friend bool operator==(const LogEventRecord&, const LogEventRecord&) = default;
};

// Receives every accepted line as an event; the shell plugs in its emitter to all windows.
using LogEventEmitter = std::function<void(const LogEventRecord&)>;

// The one sink behind the log facade: Error, Warn and Info lines become a "log://stream" event and a
// "[LEVEL] message" line on standard output; Debug and Trace lines and the windowing layer's noise
// are dropped. Holds no mutable state, so any thread may log.
class AppLogger {
public:
    explicit AppLogger(LogEventEmitter emitter, std::FILE* output = stdout);

    bool enabled(Level level) const;
    void log(Level level, std::string_view target, std::string_view message) const;

private:
    LogEventEmitter m_emitter;
    std::FILE* m_output;
};

// Installs the process-wide sink. Only the first call succeeds; until then every line is discarded.
Result<void> install_logger(std::unique_ptr<AppLogger> logger);

// Hands one line to the installed sink, if any.
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void error(fmt::format_string<Args...> format, Args&&... args) {
    write(Level::error, k_app_target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
    write(Level::warn, k_app_target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
    write(Level::info, k_app_target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace zarn::log
