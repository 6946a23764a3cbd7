#pragma once

#include <cstdint>
#include <string_view>

namespace zarn::probe {

// Windows code page used when a codeset has no counterpart.
inline constexpr std::uint32_t k_fallback_code_page = 65001;

// The Windows code page number that encodes text like the locale codeset `codeset` (as
// nl_langinfo(CODESET) names it; case, '-' and '_' are ignored): UTF-8 is 65001, GBK 936, ...
// An unknown codeset gives the UTF-8 code page.
std::uint32_t code_page_for_codeset(std::string_view codeset);

}  // namespace zarn::probe
