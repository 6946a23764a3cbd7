#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::uuid {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    friend bool operator==(const Uuid&, const Uuid&) = default;
};

// A version-4 UUID made of 16 random bytes: sets the version and variant bits, keeps the rest.
Uuid uuid_v4_from_random_bytes(std::array<std::uint8_t, 16> random);

// A version-4 UUID from the operating system's cryptographic random generator.
Result<Uuid> random_uuid_v4();

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" in lower case.
std::string to_hyphenated_text(const Uuid& uuid);

// The 32 lower-case hexadecimal digits without hyphens.
std::string to_simple_text(const Uuid& uuid);

// The 32 hexadecimal digits, in their case, of a UUID text in any of its forms: hyphenated, plain
// digits, in braces or as "urn:uuid:..."; none for any other text.
std::optional<std::string> uuid_digits(std::string_view text);

}  // namespace zarn::uuid
