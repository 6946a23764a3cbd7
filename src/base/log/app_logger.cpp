#include "base/log/app_logger.hpp"

#include <array>
#include <atomic>
#include <chrono>

#include "base/time/utc_time.hpp"

namespace zarn::log {

namespace {

// Texts the desktop windowing layer reports while its event loop runs; they carry nothing for users.
constexpr std::array<std::string_view, 2> k_suppressed_texts = {
    "NewEvents emitted without explicit RedrawEventsCleared",
    "RedrawEventsCleared emitted without explicit MainEventsCleared",
};

bool is_suppressed(std::string_view message) {
    for (std::string_view text : k_suppressed_texts) {
        if (message.find(text) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::atomic<AppLogger*>& installed_logger() {
    // Set once and never removed: the sink lives for the rest of the process.
    static std::atomic<AppLogger*> logger{nullptr};
    return logger;
}

}  // namespace

std::string_view level_text(Level level) {
    switch (level) {
        case Level::error:
            return "ERROR";
        case Level::warn:
            return "WARN";
        case Level::info:
            return "INFO";
        case Level::debug:
            return "DEBUG";
        case Level::trace:
            return "TRACE";
    }
    return "INFO";
}

AppLogger::AppLogger(LogEventEmitter emitter, std::FILE* output)
    : m_emitter(std::move(emitter)), m_output(output) {}

bool AppLogger::enabled(Level level) const {
    return level == Level::error || level == Level::warn || level == Level::info;
}

void AppLogger::log(Level level, std::string_view target, std::string_view message) const {
    if (!enabled(level) || is_suppressed(message)) {
        return;
    }
    // Outside the disk seam: the base layer lies below the file layer, and a log line's date decides nothing.
    const auto now = std::chrono::system_clock::now();
    const LogEventRecord record{std::string(level_text(level)), std::string(message), time::format_utc_iso8601(now),
                                std::string(target)};
    if (m_emitter) {
        try {
            m_emitter(record);
        } catch (...) {
            // A failed emit never stops the caller.
        }
    }
    if (m_output != nullptr) {
        fmt::print(m_output, "[{}] {}\n", record.level, record.message);
        std::fflush(m_output);
    }
}

Result<void> install_logger(std::unique_ptr<AppLogger> logger) {
    AppLogger* expected = nullptr;
    if (!installed_logger().compare_exchange_strong(expected, logger.get())) {
        return fail("a logger is already installed");
    }
    logger.release();  // Owned by the process from here on.
    return {};
}

void write(Level level, std::string_view target, std::string_view message) {
    if (const AppLogger* logger = installed_logger().load(std::memory_order_acquire)) {
        logger->log(level, target, message);
    }
}

}  // namespace zarn::log
