#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// `text` with every secret replaced by a mark: each of `known` (the ones the program itself holds) in
// every form a text can hold it (as it is, URL-encoded, JSON-escaped, base64-encoded), and every secret
// the rules find. A text is judged as read with its escapes that spell a token's characters decoded
// (`%65`, `\x65`), so `pass%77ord=...` is a password too. A value that is exactly one of `kept`
// (placeholders made to be sent) stays. Fails when the pattern engine cannot search the text within
// its limits.
Result<std::string> mask_text(std::string_view text, std::span<const std::string> known,
                              std::span<const std::string> kept = {});
// The secrets the rules find in `texts` read as one program, as the compiler reads a sketch's files
// together (a helper in one file, its call in another; a request's messages): each as written, to be
// masked as a known secret wherever any of the texts holds it. Fails as `mask_text` does.
Result<std::vector<std::string>> secrets_in_program(std::span<const std::string_view> texts);

// `mask_text` without known secrets.
Result<std::string> mask_secrets(std::string_view text, std::span<const std::string> kept = {});

// Only the known secrets, for content that is not text.
std::string mask_known_secrets(std::string_view text, std::span<const std::string> secrets);

// How one plain text is masked: the whole of a text that is no JSON document, or each key and string
// value of one, with the name of the member it stands in (empty for a key or a whole text).
using ValueMask = std::function<Result<std::string>(std::string_view text, std::string_view name)>;

// A text masked so that it stays the document it is: a JSON document is masked by its keys and values,
// never as the text it is written in, so it stays JSON with every other byte kept. A string value given
// to a secret's name is masked whole, an id's never; numbers, truth values and the document's syntax
// are no secrets (`"pass": 3` counts). Any other text is masked whole by `mask_value`.
Result<std::string> mask_document(std::string_view text, const ValueMask& mask_value);

}  // namespace zarn::app::privacy
