#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarn::testing {

// A board with an STK500v1 (optiboot) bootloader behind a pseudo-terminal: it answers the uploader's
// commands and keeps the flash it is given, so a test can read back what an upload wrote.
class FakeStk500 {
public:
    static constexpr std::size_t k_flash_size = 32 * 1024;
    // avrdude sends two syncs to clear the line, then one per attempt: leaving this many unanswered makes
    // a board that answers its second attempt, as one slow out of its reset does.
    static constexpr int k_first_attempt_syncs = 3;

    // A board that leaves the first `unanswered_syncs` sync commands unanswered.
    explicit FakeStk500(int unanswered_syncs = 0);
    ~FakeStk500();
    FakeStk500(const FakeStk500&) = delete;
    FakeStk500& operator=(const FakeStk500&) = delete;

    // The terminal the uploader opens ("/dev/pts/N").
    const std::string& port() const { return m_port; }

    // The flash as written so far (erased bytes are 0xFF) and how many pages were programmed and read.
    std::vector<std::uint8_t> flash() const;
    int pages_written() const;
    int pages_read() const;
    void erase();

private:
    void serve();
    bool read_byte(std::uint8_t& byte);
    bool read_bytes(std::vector<std::uint8_t>& bytes, std::size_t count);
    void answer(const std::vector<std::uint8_t>& body);
    bool handle(std::uint8_t command);

    int m_master = -1;
    int m_slave = -1;
    int m_stop = -1;
    std::string m_port;
    std::uint32_t m_address = 0;
    int m_unanswered_syncs = 0;
    mutable std::mutex m_mutex;
    std::vector<std::uint8_t> m_flash;
    int m_pages_written = 0;
    int m_pages_read = 0;
    std::thread m_thread;
};

}  // namespace zarn::testing
