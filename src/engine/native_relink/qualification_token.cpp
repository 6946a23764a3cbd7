/*
 * Reads the qualification token from the environment once per process and compares callers' tokens
 * with it. The raw value goes through parse_qualification_token, and qualification_token keeps the
 * result for each later call.
 */
#include "engine/native_relink/qualification_token.hpp"

#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "base/hash/sha256.hpp"

namespace zarn::engine::native_relink {

namespace {

// getenv needs a terminated string; data() gives one because this view covers a whole string
// literal.
constexpr std::string_view k_qualification_token_variable = "ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN";

}  // namespace

std::optional<std::string> parse_qualification_token(const char* value) {
    // A string_view must not be built from a null pointer, so the unset case leaves first.
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string_view text(value);
    return hash::is_sha256_hex(text) ? std::optional<std::string>(text) : std::nullopt;
}

bool qualification_token_matches(std::string_view given, const std::optional<std::string>& process_token) {
    // Equal sizes keep the index into the process token in range below.
    if (!process_token || !hash::is_sha256_hex(given) || process_token->size() != given.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // A differing pair leaves bits that later equal pairs cannot clear: 'f' against 'e' is
        // 0x66 ^ 0x65 = 0x03.
        difference |= static_cast<unsigned char>(given[i] ^ (*process_token)[i]);
    }
    return difference == 0;
}

const std::optional<std::string>& qualification_token() {
    // A function-local static is initialised once even when threads race to it, and the returned
    // reference stays valid while later changes to the environment go unseen.
    static const std::optional<std::string> token =
        parse_qualification_token(std::getenv(k_qualification_token_variable.data()));
    return token;
}

}  // namespace zarn::engine::native_relink
