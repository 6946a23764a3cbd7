#include "app/processes/truncated_output.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>

#include "platform/process/wakeup.hpp"

namespace zarn::app::processes {

namespace {

constexpr std::size_t k_read_size = 65'536;

}  // namespace

TruncatedOutputBuffer new_truncated_output_buffer(std::size_t max_bytes) {
    // Callers pass fixed budgets; a smaller one is a programming error.
    assert(max_bytes >= PROCESS_OUTPUT_TRUNCATION_MARKER.size());
    max_bytes = std::max(max_bytes, PROCESS_OUTPUT_TRUNCATION_MARKER.size());
    TruncatedOutputBuffer buffer;
    buffer.head_limit = (max_bytes - PROCESS_OUTPUT_TRUNCATION_MARKER.size()) / 4;
    buffer.tail_limit = max_bytes - buffer.head_limit - PROCESS_OUTPUT_TRUNCATION_MARKER.size();
    return buffer;
}

void append_truncated_output(TruncatedOutputBuffer& buffer, std::string_view chunk) {
    const std::uint64_t count = chunk.size();
    buffer.total = count > std::numeric_limits<std::uint64_t>::max() - buffer.total
                       ? std::numeric_limits<std::uint64_t>::max()
                       : buffer.total + count;
    const std::size_t room = buffer.head_limit - std::min(buffer.head_limit, buffer.head.size());
    const std::size_t to_head = std::min(room, chunk.size());
    buffer.head.append(chunk.substr(0, to_head));
    chunk.remove_prefix(to_head);
    if (chunk.empty() || buffer.tail_limit == 0) {
        return;
    }
    if (chunk.size() < buffer.tail_limit) {
        buffer.tail.append(chunk);
        if (buffer.tail.size() > buffer.tail_limit) {
            buffer.tail.erase(0, buffer.tail.size() - buffer.tail_limit);
        }
    } else {
        buffer.tail.assign(chunk.substr(chunk.size() - buffer.tail_limit));
    }
}

std::string finish_truncated_output(TruncatedOutputBuffer&& buffer) {
    if (buffer.head_limit + buffer.tail_limit >= buffer.total) {
        return std::move(buffer.head) + buffer.tail;
    }
    return std::move(buffer.head) + std::string(PROCESS_OUTPUT_TRUNCATION_MARKER) + buffer.tail;
}

Result<std::string> read_process_output_truncated(platform::fs::Fd pipe, std::size_t max_bytes) {
    TruncatedOutputBuffer buffer = new_truncated_output_buffer(max_bytes);
    std::array<char, k_read_size> chunk;
    while (true) {
        const auto count = platform::process::read_pipe(pipe, chunk, nullptr);
        if (!count) {
            return std::unexpected(count.error());
        }
        if (**count == 0) {
            return finish_truncated_output(std::move(buffer));
        }
        append_truncated_output(buffer, std::string_view(chunk.data(), **count));
    }
}

}  // namespace zarn::app::processes
