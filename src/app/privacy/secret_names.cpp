#include "app/privacy/secret_names.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "app/privacy/secret_positions.hpp"

namespace zarn::app::privacy {

namespace {

// Words that name a secret, in English, German and the other languages users write in, and the pinyin
// of the Chinese ones. A plural ("tokens", "keys") names a secret's list, counted only before a literal.
constexpr std::array<std::string_view, 25> k_secret_words = {
    "pass",     "passwd",   "password", "passphrase", "passwort",   "kennwort", "pwd",
    "pw",       "psk",      "secret",   "token",      "key",        "apikey",   "auth",
    "credential", "credentials", "authorization", "authenticate", "mima",   "miyao",
    "kouling",  "lingpai",  "contrasena", "senha",    "motdepasse"};
// Names that come before a value which is not the secret itself: a header's scheme ("Authorization:
// Bearer ..."), a list or a check.
constexpr std::array<std::string_view, 3> k_not_bare_secret_words = {"credentials", "authorization", "authenticate"};
constexpr std::array<std::string_view, 4> k_plural_secret_words = {"passwords", "secrets", "tokens", "keys"};
// Chinese names of a secret, found anywhere in a name.
constexpr std::array<std::string_view, 7> k_secret_words_zh = {"密码", "口令", "密钥", "秘钥", "令牌", "凭证", "contraseña"};

bool is_secret_word(std::string_view part) {
    return std::ranges::find(k_secret_words, part) != k_secret_words.end();
}

bool holds_chinese_secret_word(std::string_view name) {
    return std::ranges::any_of(k_secret_words_zh,
                               [&](std::string_view word) { return name.find(word) != std::string_view::npos; });
}

// Whether a name's last word is one `names` takes for a secret's, or the name holds a Chinese one; a
// lone "key" names any lookup.
template <class Names>
bool ends_in_secret_word(std::string_view name, Names names) {
    const std::vector<std::string> parts = name_parts(name);
    if (parts.empty()) {
        return holds_chinese_secret_word(name);
    }
    const std::string& last = parts.back();
    if (last == "key") {
        return parts.size() > 1;
    }
    return names(last) || holds_chinese_secret_word(name);
}

}  // namespace

std::vector<std::string> name_parts(std::string_view name) {
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        const unsigned char c = i < name.size() ? static_cast<unsigned char>(name[i]) : '\0';
        const bool letter = c < 0x80 && std::isalpha(c) != 0;
        const bool camel_step = letter && std::isupper(c) != 0 && i > 0 &&
                                std::islower(static_cast<unsigned char>(name[i - 1])) != 0;
        if ((!letter || camel_step) && !part.empty()) {
            parts.push_back(std::move(part));
            part.clear();
        }
        if (letter) {
            part += static_cast<char>(std::tolower(c));
        }
    }
    return parts;
}

bool names_a_bare_secret(std::string_view name) {
    return ends_in_secret_word(name, [](const std::string& last) {
        return is_secret_word(last) &&
               std::ranges::find(k_not_bare_secret_words, last) == k_not_bare_secret_words.end();
    });
}

bool names_key_material(std::string_view name) {
    return std::ranges::any_of(name_parts(name), [](const std::string& part) {
        return std::ranges::any_of(k_secret_words, [&](std::string_view word) {
            return word.size() >= 3 && part.size() > word.size() && part.ends_with(word);
        });
    });
}

bool names_a_secret_value(std::string_view name) {
    return ends_in_secret_word(name, [](const std::string& last) {
        return is_secret_word(last) ||
               std::ranges::find(k_plural_secret_words, last) != k_plural_secret_words.end();
    });
}

bool names_an_id(std::string_view name) {
    const std::vector<std::string> parts = name_parts(name);
    return !parts.empty() && (parts.back() == "id" || parts.back() == "ids" || parts.back() == "uuid");
}

bool names_a_secret(std::string_view name) {
    const std::vector<std::string> parts = name_parts(name);
    return std::ranges::any_of(parts, [](const std::string& part) {
               return is_secret_word(part) ||
                      std::ranges::find(k_plural_secret_words, part) != k_plural_secret_words.end();
           }) ||
           holds_chinese_secret_word(name);
}

}  // namespace zarn::app::privacy
