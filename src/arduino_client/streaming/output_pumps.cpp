/*
 * Carries a CLI child's output from a pipe to the user interface and the application log. The
 * shared loop reads blocks, passes them through the decoder and hands each valid piece to a
 * callback, which differs between the two streams. Standard error is also added to a bounded log
 * behind a mutex.
 */
#include "arduino_client/streaming/output_pumps.hpp"

#include <array>

#include "base/log/app_logger.hpp"
#include "base/text/utf8.hpp"
#include "platform/process/wakeup.hpp"

namespace zarn::arduino_client::streaming {

namespace {

constexpr std::size_t k_pump_read_size = 4096;
constexpr std::string_view k_replacement_character = "\xEF\xBF\xBD";

// A lead byte that can start a multi-byte sequence: an ill-formed run that begins with one and reaches
// the end of the data may still be completed by the next read.
bool is_multibyte_lead(unsigned char byte) {
    // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms, and
    // anything above 0xF4 lies past U+10FFFF.
    return byte >= 0xC2 && byte <= 0xF4;
}

template <class Forward>
Result<void> pump(platform::fs::Fd pipe, Forward&& forward) {
    Utf8PieceDecoder decoder;
    std::array<char, k_pump_read_size> buffer;
    while (true) {
        const auto count = platform::process::read_pipe(pipe, buffer, nullptr);
        if (!count) {
            return std::unexpected(count.error());
        }
        // A count of zero is the end of the stream, the last chance to hand on bytes the decoder
        // still holds.
        if (**count == 0) {
            if (auto rest = decoder.finish()) {
                forward(*rest);
            }
            return {};
        }
        for (const std::string& piece : decoder.push(std::string_view(buffer.data(), **count))) {
            forward(piece);
        }
    }
}

}  // namespace

std::vector<std::string> Utf8PieceDecoder::push(std::string_view bytes) {
    std::string data = std::move(m_pending) + std::string(bytes);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    m_pending.clear();
    std::vector<std::string> pieces;
    std::size_t start = 0;
    std::size_t offset = 0;
    while (offset < data.size()) {
        const text::Utf8Step step = text::decode_utf8(data, offset);
        if (step.valid) {
            offset += step.length;
            continue;
        }
        if (offset > start) {
            pieces.push_back(data.substr(start, offset - start));
        }
        // Only an ill-formed run that reaches the end of the data and begins with a lead byte is
        // held back. "ab" E4 B8 yields "ab" and keeps two bytes; "ab" 80 is replaced at once,
        // since no later byte can complete it.
        if (offset + step.length == data.size() &&
            is_multibyte_lead(static_cast<unsigned char>(data[offset]))) {
            m_pending = data.substr(offset);
            return pieces;
        }
        pieces.emplace_back(k_replacement_character);
        offset += step.length;
        start = offset;
    }
    if (offset > start) {
        pieces.push_back(data.substr(start));
    }
    return pieces;
}

std::optional<std::string> Utf8PieceDecoder::finish() {
    if (m_pending.empty()) {
        return std::nullopt;
    }
    // The exchange empties the decoder, so a second call returns nothing.
    return text::to_valid_utf8(std::exchange(m_pending, {}));
}

void emit_install_progress(const EventEmitter& emit, std::string_view text) {
    emit(k_install_progress_event, json::Value{text});
}

void forward_cli_output_line(const EventEmitter& emit, SharedStderrLog& log, std::string_view piece) {
    emit_install_progress(emit, "Error: " + std::string(piece));
    log::error("[CLI STDERR] {}", piece);
    // The lock is taken after the event and the log entry, so the emitter runs without it. A
    // damaged log is left as it is, while the piece has still been shown.
    auto kept = log.lock();
    if (!kept.damaged()) {
        engine::build_services::append_bounded_log(*kept, piece);
    }
}

Result<void> pump_cli_stdout_lines(platform::fs::Fd pipe, const EventEmitter& emit) {
    // Sent before the first read, so it comes first even when the CLI prints nothing.
    emit_install_progress(emit, "DEBUG: Log thread active");
    return pump(std::move(pipe), [&](std::string_view piece) {
        emit_install_progress(emit, piece);
        log::info("[CLI STDOUT] {}", piece);
    });
}

Result<void> pump_cli_stderr_lines(platform::fs::Fd pipe, const EventEmitter& emit, SharedStderrLog& log) {
    return pump(std::move(pipe), [&](std::string_view piece) { forward_cli_output_line(emit, log, piece); });
}

}  // namespace zarn::arduino_client::streaming
