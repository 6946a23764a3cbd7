#include "base/uuid/uuid.hpp"

#include <cerrno>
#include <cstring>

#include <sys/random.h>

#include "base/hex/hex.hpp"

namespace zarn::uuid {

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
