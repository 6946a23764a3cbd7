#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::app::privacy {

// Secrets are found by where they stand, not by a list of written forms: a literal in a credential
// position (given to a secret's name, or handed to a call that takes credentials) whatever its
// quoting, a value after a secret's name in configuration text, a web address's user information,
// and tokens whose structure names them.

// Stands for a key, token or password taken out of a text.
inline constexpr std::string_view k_secret_mark = "<已隐去密钥>";
// Stands for the user name that goes with a masked password.
inline constexpr std::string_view k_user_mark = "<已隐去用户名>";
// Shorter stored secrets are not searched for: they would mask ordinary words.
inline constexpr std::size_t k_min_known_secret_bytes = 6;

// Whether a name has a part that names a secret, in the product's languages and their common
// transliterations ("mqtt_pass", "wifiPassword", "API-KEY", "passwort", "mima", "密码"), but not a word
// that only starts like one ("keyboard", "passive", "KEYPAD_ROWS"). Parts are split at every character
// that is no letter and where a lower-case letter meets an upper-case one.
bool names_a_secret(std::string_view name);

// `text` with every secret the rules find replaced by a mark. A value that is exactly one of
// `kept` (placeholders made to be sent) stays. Fails when the pattern engine cannot search the text
// within its limits.
Result<std::string> mask_secrets(std::string_view text, std::span<const std::string> kept = {});

// Every occurrence of each of `secrets` (the ones the program itself holds) replaced by the mark, in
// every form a text can hold it: as it is, URL-encoded, JSON-escaped and base64-encoded.
std::string mask_known_secrets(std::string_view text, std::span<const std::string> secrets);

}  // namespace zarn::app::privacy
