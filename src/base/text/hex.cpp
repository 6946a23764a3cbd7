#include "base/text/hex.hpp"

#include "base/hex/hex.hpp"
#include "base/text/utf8.hpp"

namespace zarn::text {

std::optional<std::string> decode_hex_utf8(std::string_view hex) {
    if (hex.empty()) {
        return std::nullopt;
    }
    std::optional<std::string> bytes = hex::decode(hex);
    if (!bytes || !is_valid_utf8(*bytes)) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace zarn::text
