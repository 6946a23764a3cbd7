/*
 * Provides bounded file reading, hashing, text and path checks and a clock for the prebuild
 * restore guard. Hashing goes through the bounded reader, so it inherits its refusal of links,
 * special files and oversized files. The path check splits its text and applies the name check to
 * each component.
 */
#include "engine/prebuild_restore/guard_support/guard_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::prebuild_restore {

namespace fs = std::filesystem;

Result<std::string> read_bounded_regular_file(const fs::path& path, std::uint64_t limit) {
    // Only ordinary files: a FIFO or device at a response-file path would block or never end a read.
    if (!platform::fs::disk::is_file(path, platform::fs::disk::Links::own)) {
        return fail("not a regular non-reparse file: {}", path.string());
    }
    const platform::fs::Fd file = ZARN_TRY(platform::fs::open_regular_no_follow(path));
    struct stat status {};
    // Asks the opened descriptor, not the path, so the size belongs to the very file that is read
    // below.
    if (platform::fs::disk::look(file.get(), status) != 0) {
        return fail("cannot inspect {}: {}", path.string(), platform::fs::SystemError{errno}.text());
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > limit) {
        return fail("file exceeds {} byte limit", limit);
    }
    std::string bytes;
    // Reserved after the size check, so the reservation never exceeds the limit.
    bytes.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    // One byte more than the limit tells a file that grew while it was read.
    while (bytes.size() <= limit) {
        // With a limit of 10 and a file of 10 bytes, the loop runs once more, reads 0 and returns.
        // If an eleventh byte has arrived, the size passes the limit and the loop ends in the
        // error below.
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            // A signal interrupted the read before any data came; it is simply repeated.
            if (errno == EINTR) {
                continue;
            }
            return fail("cannot read {}: {}", path.string(), platform::fs::SystemError{errno}.text());
        }
        if (count == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return fail("file grew beyond byte limit while reading");
}

Result<std::string> bounded_file_sha256_hex(const fs::path& path) {
    return hash::sha256_hex(ZARN_TRY(read_bounded_regular_file(path, k_response_file_max_bytes)));
}

Result<std::string> validate_guard_text(std::string_view text, std::string_view label) {
    const std::string_view trimmed = text::trim_white_space(text);
    // The explicit length 3 is needed because the literal starts with NUL and would otherwise
    // count as empty. The size is measured in bytes, after trimming.
    if (trimmed.empty() || trimmed.size() > k_guard_text_max_bytes ||
        trimmed.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
        return fail("invalid {}", label);
    }
    return std::string(trimmed);
}

void remove_file_ignoring_errors(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

bool is_ordinary_name_component(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos) {
        return false;
    }
    for (const char byte : name) {
        // Where char is signed, the bytes of a UTF-8 name such as 名字 would be negative and be
        // taken for control characters.
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x20 || code == 0x7F) {
            return false;
        }
    }
    return true;
}

bool is_ordinary_relative_path(std::string_view text) {
    // Setting bit 0x20 turns 'C' (0x43) into 'c' (0x63), so one range test covers both cases; '1'
    // stays outside the range.
    const char letter = text.empty() ? '\0' : static_cast<char>(text[0] | 0x20);
    if (text.size() >= 2 && text[1] == ':' && letter >= 'a' && letter <= 'z') {
        return false;
    }
    for (std::size_t start = 0;;) {
        const std::size_t slash = text.find('/', start);
        // For the last component slash is npos, and substr cuts the oversized length to the rest
        // of the text. "a//b" and "a/" fail here because they yield an empty component.
        if (!is_ordinary_name_component(text.substr(start, slash - start))) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
}

std::optional<std::uint64_t> unix_millis_now() {
    const auto since_epoch = platform::fs::disk::wall_now().time_since_epoch();
    if (since_epoch.count() < 0) {
        return std::nullopt;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    // Holds just the part below one second: 1.234567890 s gives 1 and 234567890, hence 1000 + 234
    // = 1234 ms.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    std::uint64_t millis = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(seconds.count()), 1000u, &millis) ||
        __builtin_add_overflow(millis, static_cast<std::uint64_t>(nanos.count()) / 1'000'000u, &millis)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return millis;
}

}  // namespace zarn::engine::prebuild_restore
