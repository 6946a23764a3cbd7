#include "probe/code_page.hpp"

#include <string>

namespace zarn::probe {

namespace {

struct CodesetEntry {
    std::string_view codeset;  // normalised: upper case, without '-' and '_'
    std::uint32_t code_page;
};

// GB18030 and GB2312 report 936 because that is the code page a Chinese Windows system runs with.
constexpr CodesetEntry k_code_pages[] = {
    {"UTF8", 65001},      {"GBK", 936},        {"GB18030", 936},    {"GB2312", 936},
    {"EUCCN", 936},       {"BIG5", 950},       {"BIG5HKSCS", 950},  {"SHIFTJIS", 932},
    {"SJIS", 932},        {"EUCKR", 949},      {"CP949", 949},      {"ANSIX3.41968", 20127},
    {"ASCII", 20127},     {"USASCII", 20127},  {"ISO88591", 28591}, {"ISO88592", 28592},
    {"ISO88593", 28593},  {"ISO88594", 28594}, {"ISO88595", 28595}, {"ISO88596", 28596},
    {"ISO88597", 28597},  {"ISO88598", 28598}, {"ISO88599", 28599}, {"ISO885913", 28603},
    {"ISO885915", 28605}, {"KOI8R", 20866},    {"KOI8U", 21866},    {"CP1250", 1250},
    {"CP1251", 1251},     {"CP1252", 1252},    {"CP1253", 1253},    {"CP1254", 1254},
    {"CP1255", 1255},     {"CP1256", 1256},    {"CP1257", 1257},    {"CP1258", 1258},
    {"TIS620", 874},
};

std::string normalise(std::string_view codeset) {
    std::string result;
    for (const char c : codeset) {
        if (c == '-' || c == '_') {
            continue;
        }
        result.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return result;
}

}  // namespace

std::uint32_t code_page_for_codeset(std::string_view codeset) {
    const std::string key = normalise(codeset);
    for (const auto& entry : k_code_pages) {
        if (entry.codeset == key) {
            return entry.code_page;
        }
    }
    return k_fallback_code_page;
}

}  // namespace zarn::probe
