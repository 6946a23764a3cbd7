#pragma once

#include <string>
#include <string_view>

namespace zarn::app::privacy {

// The language of the person a masked text is for: the page sends its interface language.
enum class InterfaceLanguage { zh_cn, en_us };
// "en-US" is English; any other tag, or none, keeps the Chinese the stored documents are written in.
InterfaceLanguage interface_language(std::string_view tag);

// The English names of the marks this redaction leaves.
inline constexpr std::string_view k_secret_mark_english = "<secret hidden>";
inline constexpr std::string_view k_user_mark_english = "<user name hidden>";

// `masked` with the marks this redaction leaves named in `reader`'s language; the rest byte for byte.
std::string marks_for(std::string masked, InterfaceLanguage reader);

}  // namespace zarn::app::privacy
