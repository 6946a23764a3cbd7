#include "engine/fqbn/cache_key.hpp"

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/fqbn.hpp"

namespace zarn::engine::fqbn {

namespace {

// The text up to its third ":", or all of it.
std::string_view board_part(std::string_view normalized) {
    std::size_t position = 0;
    for (int colons = 0; colons < 3; ++colons) {
        position = normalized.find(':', position);
        if (position == std::string_view::npos) {
            return normalized;
        }
        ++position;
    }
    return normalized.substr(0, position - 1);
}

}  // namespace

std::string fqbn_cache_key(std::string_view fqbn) {
    const std::string normalized = canonicalize_fqbn(fqbn);
    return fqbn_cache_key(board_part(normalized), normalized);
}

std::string fqbn_cache_key(std::string_view board_part, std::string_view canonical) {
    return fqbn_token_sanitize(board_part, 24) + "_" + hash::sha256_hex(canonical);
}

std::string fqbn_token_sanitize(std::string_view text, std::size_t max_length) {
    std::string written;
    bool after_underscore = false;
    // Bytes of a multi-byte UTF-8 character are never ASCII letters or digits, so a non-ASCII character
    // falls into the same collapsed run as the separators around it.
    for (const unsigned char c : text) {
        if (written.size() >= max_length) {
            break;
        }
        if (text::is_ascii_alphanumeric(c)) {
            written.push_back(static_cast<char>(c));
            after_underscore = false;
        } else if (!after_underscore) {
            written.push_back('_');
            after_underscore = true;
        }
    }
    const std::size_t first = written.find_first_not_of('_');
    if (first == std::string::npos) {
        return "board";
    }
    return written.substr(first, written.find_last_not_of('_') - first + 1);
}

Result<std::string> locked_build_identity_key(std::string_view identity) {
    const std::string_view trimmed = text::trim_white_space(identity);
    if (trimmed.empty()) {
        return fail("Locked build identity is empty; an isolated cache cannot be trusted");
    }
    return hash::sha256_hex(trimmed).substr(0, 24);
}

}  // namespace zarn::engine::fqbn
