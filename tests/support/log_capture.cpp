/*
 * Installs a logger whose sink appends to one list, which take() hands over and empties. Sink and
 * take() share a mutex, since lines may be logged on other threads while a test reads.
 */
#include "tests/support/log_capture.hpp"

#include <memory>
#include <utility>

#include <gtest/gtest.h>

namespace zarn::testing {

LogCapture& LogCapture::installed() {
    // Never destroyed: the installed logger keeps writing into it until the program ends.
    static LogCapture* capture = [] {
        auto* created = new LogCapture();
        auto logger = std::make_unique<log::AppLogger>(
            [created](const log::LogEventRecord& record) {
                std::lock_guard lock(created->m_mutex);
                created->m_records.push_back(record);
            },
            nullptr);
        // Expects to be the first logger installed in this program; the static initializer runs
        // this once.
        EXPECT_TRUE(log::install_logger(std::move(logger)).has_value());
        return created;
    }();
    return *capture;
}

std::vector<log::LogEventRecord> LogCapture::take() {
    std::lock_guard lock(m_mutex);
    // Leaves the list empty, so a second call returns only later records.
    return std::exchange(m_records, {});
}

std::string level_and_message(const log::LogEventRecord& record) {
    return "[" + record.level + "] " + record.message;
}

std::string level_target_and_message(const log::LogEventRecord& record) {
    return "[" + record.level + "] " + record.target + ": " + record.message;
}

}  // namespace zarn::testing
