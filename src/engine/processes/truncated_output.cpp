/*
 * Collects process output up to a byte budget; if something had to be dropped, the result is the
 * kept head, a marker and the kept tail. The marker's own length is taken out of the budget
 * beforehand.
 */
#include "engine/processes/truncated_output.hpp"

#include <algorithm>
#include <array>
#include <cassert>

#include "platform/process/wakeup.hpp"

namespace zarn::engine::processes {

namespace {

constexpr std::size_t k_read_size = 65'536;

}  // namespace

TruncatedOutputBuffer new_truncated_output_buffer(std::size_t max_bytes) {
    // Callers pass fixed budgets; a smaller one is a programming error.
    assert(max_bytes >= PROCESS_OUTPUT_TRUNCATION_MARKER.size());
    // The maximum is taken first because the sizes are unsigned: with assertions off, a budget
    // below the marker's length would wrap around instead of giving 0. If the marker had 20 bytes,
    // a budget of 100 would keep 80 and pass 20 as the quarter.
    const std::size_t kept = std::max(max_bytes, PROCESS_OUTPUT_TRUNCATION_MARKER.size()) -
                             PROCESS_OUTPUT_TRUNCATION_MARKER.size();
    return engine::build_services::new_output_capture(kept, kept / 4);
}

void append_truncated_output(TruncatedOutputBuffer& buffer, std::string_view chunk) {
    engine::build_services::push_bounded_output_bytes(buffer, chunk);
}

std::string finish_truncated_output(TruncatedOutputBuffer&& buffer) {
    if (engine::build_services::is_capture_complete(buffer)) {
        return engine::build_services::capture_into_bytes(std::move(buffer));
    }
    return std::move(buffer.head) + std::string(PROCESS_OUTPUT_TRUNCATION_MARKER) + buffer.tail;
}

Result<std::string> read_process_output_truncated(platform::fs::Fd pipe, std::size_t max_bytes) {
    TruncatedOutputBuffer buffer = new_truncated_output_buffer(max_bytes);
    std::array<char, k_read_size> chunk;
    while (true) {
        const auto count = platform::process::read_pipe(pipe, chunk, nullptr);
        if (!count) {
            // A read error discards what was collected so far.
            return std::unexpected(count.error());
        }
        // Zero bytes mean the end of the stream.
        if (**count == 0) {
            return finish_truncated_output(std::move(buffer));
        }
        append_truncated_output(buffer, std::string_view(chunk.data(), **count));
    }
}

}  // namespace zarn::engine::processes
