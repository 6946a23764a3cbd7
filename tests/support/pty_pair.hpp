#pragma once

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace zarn::testing {

// A pseudo-terminal pair: the code under test opens the slave by its name, the test plays the device on
// the master side. `close_master()` makes the device vanish.
struct PtyPair {
    PtyPair() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    ~PtyPair() {
        close(slave);
        close_master();
    }

    std::string name() const { return ttyname(slave); }
    void close_master() {
        if (master >= 0) {
            close(master);
            master = -1;
        }
    }
    void write_all(const std::string& bytes) const {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t count = write(master, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(count, 0);
            done += static_cast<std::size_t>(count);
        }
    }

    // What the device was sent since the last call, without the carriage returns the terminal puts before
    // each line feed. For senders that have ended: all they sent is there, and a read that finds no more
    // returns at once.
    std::string take_received() const {
        EXPECT_EQ(fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK), 0);
        std::string received;
        char buffer[4096];
        ssize_t count = 0;
        while ((count = read(master, buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(count));
        }
        std::erase(received, '\r');
        return received;
    }

    int master = -1;
    int slave = -1;
};

}  // namespace zarn::testing
