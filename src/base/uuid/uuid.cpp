#include "base/uuid/uuid.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <sys/random.h>

#include "base/hex/hex.hpp"

namespace zarn::uuid {
namespace {

constexpr std::string_view k_urn_prefix = "urn:uuid:";

bool is_hex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The 32 digits of a hyphenated UUID (8-4-4-4-12), or nothing.
std::optional<std::string> hyphenated_digits(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) {
            return std::nullopt;
        }
        if (!hyphen_place) {
            digits.push_back(text[i]);
        }
    }
    return digits;
}

}  // namespace

std::optional<std::string> uuid_digits(std::string_view text) {
    if (text.size() == 32 && std::all_of(text.begin(), text.end(), is_hex)) {
        return std::string(text);
    }
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        return hyphenated_digits(text.substr(1, 36));
    }
    if (text.size() == 45 && text.starts_with(k_urn_prefix)) {
        return hyphenated_digits(text.substr(k_urn_prefix.size()));
    }
    return hyphenated_digits(text);
}

Uuid uuid_v4_from_random_bytes(std::array<std::uint8_t, 16> random) {
    random[6] = static_cast<std::uint8_t>((random[6] & 0x0f) | 0x40);
    random[8] = static_cast<std::uint8_t>((random[8] & 0x3f) | 0x80);
    return Uuid{random};
}

Result<Uuid> random_uuid_v4() {
    std::array<std::uint8_t, 16> random{};
    std::size_t filled = 0;
    while (filled < random.size()) {
        // Blocks only until the kernel pool is first seeded; never yields weak bytes.
        const ssize_t count = getrandom(random.data() + filled, random.size() - filled, 0);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("Failed to read random bytes: {}", std::strerror(errno));
        }
        filled += static_cast<std::size_t>(count);
    }
    return uuid_v4_from_random_bytes(random);
}

std::string to_simple_text(const Uuid& uuid) {
    return hex::to_lower(uuid.bytes);
}

std::string to_hyphenated_text(const Uuid& uuid) {
    std::string text = to_simple_text(uuid);
    for (const std::size_t position : {20, 16, 12, 8}) {
        text.insert(position, 1, '-');
    }
    return text;
}

}  // namespace zarn::uuid
