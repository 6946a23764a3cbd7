/*
 * Turns library folder paths, board names and cache inputs into the texts and hashes they are
 * compared by. Path comparison rests on forward-slash text from path_key, which
 * canonicalize_and_sort_paths uses to tell repeats once its own sort has brought them together.
 * KeyHasher builds its number from values in the order they are fed, so a key is repeatable only
 * when callers keep that order.
 */
#include "engine/libraries/path_keys.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <system_error>
#include <tuple>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

namespace {

// The root locale makes the result independent of the machine's language; Turkish rules, for one,
// would lower "I" to a dotless i and change the keys.
std::string unicode_lowercase(const std::string& text) {
    std::string lowered;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
    return lowered;
}

}  // namespace

std::string path_key(const stdfs::path& path, NameCase name_case) {
    std::string key = path_text::to_forward_slash_path(path);
    return name_case == NameCase::folded ? unicode_lowercase(key) : key;
}

std::string base_fqbn_key(const fqbn::BoardTarget& board) {
    return fmt::format("{}_{}_{}", board.package(), board.architecture(), board.board_id());
}

std::vector<stdfs::path> canonicalize_and_sort_paths(const std::vector<stdfs::path>& paths,
                                                     NameCase name_case) {
    struct Keyed {
        std::string sort_key;
        stdfs::path path;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(paths.size());
    for (const stdfs::path& path : paths) {
        std::error_code error;
        stdfs::path canonical = stdfs::canonical(path, error);
        if (error) {
            canonical = path;
        }
        canonical = path_text::strip_verbatim_path_prefix(canonical);
        // Braced initialisers run left to right, so the sort key is read from the path before the
        // path is moved away.
        keyed.push_back({unicode_lowercase(path_text::path_to_text(canonical)), std::move(canonical)});
    }
    // Folders that differ only in case both stay here; their exact text orders them so the list does
    // not depend on the order they were found in.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.sort_key, a.path.native()) < std::tie(b.sort_key, b.path.native());
    });
    std::vector<stdfs::path> result;
    for (Keyed& item : keyed) {
        // Comparing with the last kept path is enough because the sort puts repeats side by side.
        // With /a/Lib and /a/lib, `kept` returns both and `folded` returns /a/Lib alone.
        if (result.empty() || path_key(result.back(), name_case) != path_key(item.path, name_case)) {
            result.push_back(std::move(item.path));
        }
    }
    return result;
}

std::string normalize_library_text_path(std::string_view text) {
    std::string slashed = path_text::to_forward_slash_path(text::to_valid_utf8(text));
    // The UNC form is tested first because it also starts with "//?/": "//?/UNC/srv/x" must become
    // "//srv/x", not "UNC/srv/x".
    if (slashed.size() >= 8 && text::to_ascii_lowercase(slashed.substr(0, 8)) == "//?/unc/") {
        slashed = "//" + slashed.substr(8);
    } else if (slashed.starts_with("//?/")) {
        slashed = slashed.substr(4);
    }
    return text::to_ascii_lowercase(slashed);
}

void KeyHasher::text(std::string_view value) {
    // Without the closing byte, "ab" then "c" would hash like "a" then "bc"; 0xFF cannot occur in
    // valid UTF-8.
    m_hasher.update(value);
    m_hasher.update_u8(0xFF);
}

void KeyHasher::u128(std::uint64_t low, std::uint64_t high) {
    m_hasher.update_u64_le(low);
    m_hasher.update_u64_le(high);
}

std::string short_hash_text(std::uint64_t value) {
    return fmt::format("{:x}", value);
}

std::string debug_path_list(const std::vector<stdfs::path>& paths) {
    std::string out = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i != 0) {
            out += ", ";
        }
        out += '"';
        for (const char c : path_text::path_to_text(paths[i])) {
            if (c == '\\' || c == '"') {
                out += '\\';
            }
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

std::string display_text(const stdfs::path& path) {
    return path_text::path_to_text(path);
}

}  // namespace zarn::engine::libraries
