/*
 * Counts files created in a folder by draining a non-blocking inotify queue, so each call sees
 * only events queued since the previous one.
 */
#include "tests/support/files_made.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zarn::testing {

FilesMade::FilesMade(const std::filesystem::path& folder) : m_watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(m_watch, folder.c_str(), IN_CREATE), 0);
}

FilesMade::~FilesMade() {
    if (m_watch >= 0) {
        ::close(m_watch);
    }
}

int FilesMade::since() {
    int made = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = ::read(m_watch, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            made += (event->mask & IN_CREATE) != 0 ? 1 : 0;
            // Records vary in length: `len` bytes of name follow the header, and the next record
            // starts after them.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return made;
}

}  // namespace zarn::testing
