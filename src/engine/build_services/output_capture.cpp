/*
 * Holds a stream's output within a fixed byte budget, split between a head that fills once and a
 * tail that slides over the newest bytes. Each chunk is counted first, then tops up the head, and
 * only what is left over reaches the tail. Completeness is then a comparison of the count with the
 * bytes stored.
 */
#include "engine/build_services/output_capture.hpp"

#include <algorithm>
#include <limits>

#include "base/text/utf8.hpp"

namespace zarn::engine::build_services {

OutputCapture new_output_capture(std::uint64_t limit, std::uint64_t head_share) {
    OutputCapture capture;
    // A share above the limit is cut down to it, so the subtraction below cannot wrap; limit 10
    // and share 4 give caps of 4 and 6.
    capture.head_cap = std::min(limit, head_share);
    capture.tail_cap = limit - capture.head_cap;
    return capture;
}

void push_bounded_output_bytes(OutputCapture& capture, std::string_view bytes) {
    const std::uint64_t count = bytes.size();
    // The count stops at the maximum, since a wrapped, small count would make a truncated capture
    // look complete.
    capture.seen_bytes = count > std::numeric_limits<std::uint64_t>::max() - capture.seen_bytes
                             ? std::numeric_limits<std::uint64_t>::max()
                             : capture.seen_bytes + count;
    if (capture.head.size() < capture.head_cap) {
        const auto taken = std::min<std::uint64_t>(capture.head_cap - capture.head.size(), bytes.size());
        capture.head.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
    }
    if (bytes.empty() || capture.tail_cap == 0) {
        return;
    }
    if (bytes.size() >= capture.tail_cap) {
        capture.tail.assign(bytes.substr(bytes.size() - capture.tail_cap));
        return;
    }
    // With a cap of 6, a tail of 456789 and the chunk X, keep is 5, so the 4 goes and 56789X
    // remains.
    const std::uint64_t keep = capture.tail_cap - bytes.size();
    if (capture.tail.size() > keep) {
        capture.tail.erase(0, capture.tail.size() - keep);
    }
    capture.tail.append(bytes);
}

bool is_capture_complete(const OutputCapture& capture) {
    return capture.seen_bytes <= capture.head.size() + capture.tail.size();
}

std::string capture_tail_text(const OutputCapture& capture, std::uint64_t count) {
    const std::string_view tail = capture.tail;
    return text::to_valid_utf8(tail.substr(tail.size() - std::min<std::uint64_t>(count, tail.size())));
}

std::string capture_into_bytes(OutputCapture&& capture) {
    return std::move(capture.head) + capture.tail;
}

}  // namespace zarn::engine::build_services
