/*
 * Takes a timed sample of what an open serial session receives, optionally after sending a short
 * text to it. The request is validated first, then start_sample puts an empty buffer into the
 * session's shared capture and writes the text. The call sleeps for the requested time with no
 * lock held, then takes the buffer back and turns it into a JSON answer. An engaged buffer doubles
 * as the mark that a sample is running, so whoever starts one must also clear it.
 */
#include <thread>

#include "app/upload/serial_monitor/serial_monitor_commands.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::upload {

namespace {

using engine::processes::MonitorState;
using engine::processes::SampleCapture;

constexpr std::size_t k_answer_limit = 4096;

// Tab, line feed and carriage return pass, since serial text commonly needs them; the other C0
// controls, DEL and the range 0x80 to 0x9F are refused.
bool is_forbidden_control(char32_t code_point) {
    const bool control = code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F);
    return control && code_point != U'\t' && code_point != U'\n' && code_point != U'\r';
}

bool valid_request(const SerialSampleRequest& request) {
    if (request.wait_ms < 100 || request.wait_ms > 3000) {
        return false;
    }
    // An absent text means listen only and is accepted, while a present but empty text is refused
    // below.
    if (!request.text) {
        return true;
    }
    const std::string& text = *request.text;
    // The limit counts bytes, not characters: 100 characters of three bytes each make 300 bytes
    // and are refused.
    if (text.empty() || text.size() > 256) {
        return false;
    }
    for (std::size_t offset = 0; offset < text.size();) {
        const text::Utf8Step step = text::decode_utf8(text, offset);
        if (!step.valid || is_forbidden_control(step.code_point)) {
            return false;
        }
        offset += step.length;
    }
    return true;
}

std::unexpected<Error> poisoned() {
    return fail(std::string(k_poisoned_lock_text));
}

// Marks the capture as collecting and sends the text; the capture of the session it started on.
Result<std::shared_ptr<SampleCapture>> start_sample(MonitorState& monitor,
                                                    const SerialSampleRequest& request) {
    // The monitor lock is taken before the capture lock, the same order ai_serial_sample uses;
    // reversing it in one place could deadlock the two.
    auto session = monitor.lock();
    if (session.damaged()) {
        return poisoned();
    }
    if (!session->has_value() || (*session)->port_name != request.port || (*session)->baud != request.baud ||
        !(*session)->monitor->is_running()) {
        return fail("所选串口会话未连接");
    }
    std::shared_ptr<SampleCapture> capture = (*session)->capture;
    auto buffer = capture->lock();
    if (buffer.damaged()) {
        return poisoned();
    }
    if (buffer->has_value()) {
        return fail("串口正在采样");
    }
    // The buffer is engaged before the write, so that a board's quick reply finds a place to go.
    buffer->emplace();
    if (request.text) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.text->data());
        if (auto written = (*session)->monitor->write({bytes, request.text->size()}); !written) {
            // Without this reset a failed write would leave the capture marked as busy, and later
            // samples on this session would be refused.
            buffer->reset();
            return fail(written.error().message);
        }
    }
    return capture;
}

}  // namespace

Result<json::Value> ai_serial_sample(MonitorState& monitor, const SerialSampleRequest& request) {
    if (!valid_request(request)) {
        return fail("串口采样参数无效");
    }
    const std::shared_ptr<SampleCapture> capture = ZARN_TRY(start_sample(monitor, request));
    std::this_thread::sleep_for(std::chrono::milliseconds(request.wait_ms));

    auto session = monitor.lock();
    if (session.damaged()) {
        return poisoned();
    }
    std::vector<std::uint8_t> captured;
    {
        auto buffer = capture->lock();
        if (buffer.damaged()) {
            return poisoned();
        }
        // The exchange empties the capture before the session is checked, so a discarded result
        // still frees it for the next sample.
        captured = std::exchange(*buffer, std::nullopt).value_or(std::vector<std::uint8_t>{});
    }
    // Comparing the capture pointers detects a session that was replaced during the sleep, even by
    // one on the same port and baud rate.
    if (!session->has_value() || (*session)->capture != capture || !(*session)->monitor->is_running()) {
        return fail("采样期间串口已断开、关闭或切换，结果作废");
    }
    // With 5000 bytes captured, received is 4096 and truncated is true. The cut can fall inside a
    // multi-byte character, so the text passes through to_valid_utf8.
    const std::size_t received = std::min(captured.size(), k_answer_limit);
    json::Object answer;
    answer.set("baud", json::Value{request.baud});
    answer.set("observedMs", json::Value{request.wait_ms});
    answer.set("port", json::Value{request.port});
    answer.set("receivedBytes", json::Value{std::uint64_t{received}});
    answer.set("sentBytes", json::Value{std::uint64_t{request.text ? request.text->size() : 0}});
    answer.set("text", json::Value{text::to_valid_utf8(
                           std::string_view(reinterpret_cast<const char*>(captured.data()), received))});
    answer.set("truncated", json::Value{captured.size() > k_answer_limit});
    return json::Value{std::move(answer)};
}

}  // namespace zarn::app::upload
