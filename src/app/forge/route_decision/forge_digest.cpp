/*
 * Trims surrounding white space and leaves the digest check itself to the hash library.
 */
#include "app/forge/route_decision/forge_digest.hpp"

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::forge {

bool is_forge_sha256_hex(std::string_view text) {
    return hash::is_sha256_hex(text::trim_white_space(text));
}

}  // namespace zarn::app::forge
