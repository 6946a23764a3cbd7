/*
 * Plays the bootloader's side of a serial upload over a pseudo-terminal. A thread started by the
 * constructor reads one command at a time from the master end, applies it to an in-memory flash
 * and writes the reply, while the uploader talks to the slave end. The mutex guards the flash and
 * the page counters, which tests read from their own thread. An eventfd wakes the serving thread
 * so that the destructor can join it.
 */
#include "tests/support/fake_stk500.hpp"

#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace zarn::testing {

namespace {

// STK500 protocol bytes (Atmel AVR061).
constexpr std::uint8_t k_eop = 0x20;
constexpr std::uint8_t k_in_sync = 0x14;
constexpr std::uint8_t k_ok = 0x10;
constexpr std::uint8_t k_no_sync = 0x15;

constexpr std::uint8_t k_get_sync = 0x30;
constexpr std::uint8_t k_get_parameter = 0x41;
constexpr std::uint8_t k_set_device = 0x42;
constexpr std::uint8_t k_set_device_ext = 0x45;
constexpr std::uint8_t k_enter_progmode = 0x50;
constexpr std::uint8_t k_leave_progmode = 0x51;
constexpr std::uint8_t k_chip_erase = 0x52;
constexpr std::uint8_t k_load_address = 0x55;
constexpr std::uint8_t k_universal = 0x56;
constexpr std::uint8_t k_prog_page = 0x64;
constexpr std::uint8_t k_read_page = 0x74;
constexpr std::uint8_t k_read_sign = 0x75;

// The ATmega328P's signature.
constexpr std::uint8_t k_signature[3] = {0x1E, 0x95, 0x0F};

// A parameter without a case of its own still gets a value, so the uploader's query is always
// answered.
std::uint8_t parameter_value(std::uint8_t parameter) {
    switch (parameter) {
        case 0x80:
            return 0x02;  // hardware version
        case 0x81:
            return 0x08;  // software major, as optiboot 8.0 reports it
        case 0x82:
            return 0x00;  // software minor
        default:
            return 0x03;
    }
}

}  // namespace

FakeStk500::FakeStk500(int unanswered_syncs) : m_unanswered_syncs(unanswered_syncs), m_flash(k_flash_size, 0xFF) {
    // The slave end stays open here for the object's whole life. Otherwise the master would report
    // a hang-up once the uploader closed the port, and the serving thread would end before a
    // second upload.
    if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    // Raw from the start, so nothing the responder writes is echoed or translated before the uploader
    // opens the terminal and sets its own mode.
    termios mode{};
    tcgetattr(m_slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(m_slave, TCSANOW, &mode);
    m_port = ttyname(m_slave);
    m_stop = eventfd(0, EFD_CLOEXEC);
    // The thread starts last because it uses the master and the eventfd at once.
    m_thread = std::thread([this] { serve(); });
}

// The order matters: signal, join, then close. Closing first would leave the thread polling
// descriptors that are closed or already reused.
FakeStk500::~FakeStk500() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(m_stop, &one, sizeof one);
    m_thread.join();
    close(m_stop);
    close(m_slave);
    close(m_master);
}

std::vector<std::uint8_t> FakeStk500::flash() const {
    std::lock_guard lock(m_mutex);
    return m_flash;
}

int FakeStk500::pages_written() const {
    std::lock_guard lock(m_mutex);
    return m_pages_written;
}

int FakeStk500::pages_read() const {
    std::lock_guard lock(m_mutex);
    return m_pages_read;
}

// Resets the flash and both counters; the load address and the syncs still to be ignored keep
// their values.
void FakeStk500::erase() {
    std::lock_guard lock(m_mutex);
    m_flash.assign(k_flash_size, 0xFF);
    m_pages_written = 0;
    m_pages_read = 0;
}

bool FakeStk500::read_byte(std::uint8_t& byte) {
    while (true) {
        pollfd polled[2] = {{m_master, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (poll(polled, 2, -1) < 0) {
            return false;
        }
        // The stop signal is looked at before the terminal, so shutdown wins over input that is
        // still waiting.
        if (polled[1].revents != 0) {
            return false;
        }
        if (polled[0].revents & POLLIN) {
            return read(m_master, &byte, 1) == 1;
        }
        // Reached only without readable data, so bytes sent before a hang-up are still consumed
        // first.
        if (polled[0].revents != 0) {
            return false;
        }
    }
}

bool FakeStk500::read_bytes(std::vector<std::uint8_t>& bytes, std::size_t count) {
    bytes.resize(count);
    for (std::uint8_t& byte : bytes) {
        if (!read_byte(byte)) {
            return false;
        }
    }
    return true;
}

// Every successful reply has the same frame around its body: asking for parameter 0x81 returns
// 0x14 0x08 0x10, and a command without a result returns 0x14 0x10.
void FakeStk500::answer(const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> reply{k_in_sync};
    reply.insert(reply.end(), body.begin(), body.end());
    reply.push_back(k_ok);
    [[maybe_unused]] const auto written = write(m_master, reply.data(), reply.size());
}

// Reads the rest of one command and answers it; false when the stream ended.
bool FakeStk500::handle(std::uint8_t command) {
    std::vector<std::uint8_t> arguments;
    std::vector<std::uint8_t> body;
    std::size_t argument_count = 0;
    // These counts leave out the terminator, which is read separately below; commands not listed
    // have no arguments.
    switch (command) {
        case k_get_parameter:
            argument_count = 1;
            break;
        case k_set_device:
            argument_count = 20;
            break;
        case k_load_address:
            argument_count = 2;
            break;
        case k_universal:
            argument_count = 4;
            break;
        case k_prog_page:
        case k_read_page:
            argument_count = 3;
            break;
        case k_set_device_ext: {
            std::uint8_t length = 0;
            if (!read_byte(length)) {
                return false;
            }
            // The length byte is taken to count itself, so 5 means four more bytes; the test for 0
            // keeps the subtraction from wrapping.
            argument_count = length > 0 ? length - 1u : 0u;
            break;
        }
        default:
            break;
    }
    if (!read_bytes(arguments, argument_count)) {
        return false;
    }
    std::vector<std::uint8_t> data;
    // The page size is sent high byte first, so 0x00 0x80 means 128 bytes. The data is read by
    // count because it may contain the terminator's value.
    if (command == k_prog_page &&
        !read_bytes(data, static_cast<std::size_t>(arguments[0] << 8 | arguments[1]))) {
        return false;
    }
    std::uint8_t end = 0;
    if (!read_byte(end)) {
        return false;
    }
    // A command with a wrong terminator changes nothing and gets a single byte back without the
    // usual frame. Returning true keeps the thread serving.
    if (end != k_eop) {
        const std::uint8_t no_sync = k_no_sync;
        [[maybe_unused]] const auto written = write(m_master, &no_sync, 1);
        return true;
    }
    // The whole command has been consumed by now, so staying silent does not shift the reading of
    // the next one.
    if (command == k_get_sync && m_unanswered_syncs > 0) {
        --m_unanswered_syncs;
        return true;
    }
    // Held until the reply is written, so an uploader that has its answer can rely on the change
    // being in the flash.
    std::lock_guard lock(m_mutex);
    switch (command) {
        case k_get_parameter:
            body.push_back(parameter_value(arguments[0]));
            break;
        case k_load_address:
            // The address arrives low byte first and counts 16-bit words: 0x40 0x00 is word 64,
            // byte 128. Page commands do not advance it, so each page needs its own load.
            m_address = static_cast<std::uint32_t>(arguments[1] << 8 | arguments[0]) * 2;
            break;
        case k_universal:
            body.push_back(0x00);
            break;
        case k_read_sign:
            body.assign(std::begin(k_signature), std::end(k_signature));
            break;
        case k_chip_erase:
            m_flash.assign(k_flash_size, 0xFF);
            break;
        case k_prog_page:
            // A page for another memory type, or one reaching past the end, is acknowledged but
            // neither stored nor counted.
            if (arguments[2] == 'F' && m_address + data.size() <= m_flash.size()) {
                std::ranges::copy(data, m_flash.begin() + m_address);
                ++m_pages_written;
            }
            break;
        case k_read_page: {
            const std::size_t size = static_cast<std::size_t>(arguments[0] << 8 | arguments[1]);
            if (arguments[2] == 'F' && m_address + size <= m_flash.size()) {
                body.assign(m_flash.begin() + m_address, m_flash.begin() + m_address + size);
                ++m_pages_read;
            } else {
                // The filler has the requested size because the uploader waits for exactly that
                // many bytes.
                body.assign(size, 0xFF);
            }
            break;
        }
        case k_get_sync:
        case k_set_device:
        case k_set_device_ext:
        case k_enter_progmode:
        case k_leave_progmode:
        default:
            break;  // acknowledged only
    }
    answer(body);
    return true;
}

void FakeStk500::serve() {
    std::uint8_t command = 0;
    while (read_byte(command)) {
        if (!handle(command)) {
            return;
        }
    }
}

}  // namespace zarn::testing
