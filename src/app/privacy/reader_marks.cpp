/*
 * Picks the reader's language from a tag and renames marks in text already masked.
 */
#include "app/privacy/reader_marks.hpp"

#include "app/privacy/secret_positions.hpp"
#include "base/text/split.hpp"

namespace zarn::app::privacy {

InterfaceLanguage interface_language(std::string_view tag) {
    // The match is exact, so "en" and "en-us" both give zh_cn.
    return tag == "en-US" ? InterfaceLanguage::en_us : InterfaceLanguage::zh_cn;
}

std::string marks_for(std::string masked, InterfaceLanguage reader) {
    if (reader == InterfaceLanguage::zh_cn) {
        return masked;
    }
    // Matches by text alone, so identical wording the user wrote is renamed too.
    masked = text::replace_all(std::move(masked), k_secret_mark, k_secret_mark_english);
    return text::replace_all(std::move(masked), k_user_mark, k_user_mark_english);
}

}  // namespace zarn::app::privacy
