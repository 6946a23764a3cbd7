/*
 * Turns command tokens into paths and decides whether they name a given file. Both matching
 * functions pass a token through check_ccdb_path_token and then compare the key of its canonical
 * path with the key of the target, so relative spellings and links to one file agree. A token that
 * is empty or does not resolve is an error from the token check but merely no match for the other
 * two.
 */
#include "engine/native_relink/esp32/command_tokens.hpp"

#include <system_error>

#include "base/text/utf8.hpp"
#include "engine/native_relink/esp32/evidence_text.hpp"

namespace zarn::engine::native_relink::esp32 {

namespace stdfs = std::filesystem;

namespace {

// Works on each end separately and removes every repeat, so an unpaired quote goes too. The result
// is a view into the caller's text.
std::string_view strip_surrounding(std::string_view text, char quote) {
    while (!text.empty() && text.front() == quote) {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == quote) {
        text.remove_suffix(1);
    }
    return text;
}

// The text after the file name's last dot, when something precedes that dot.
std::optional<std::string> extension_of(const stdfs::path& path) {
    // Takes what follows the last dot: "gz" for "a.tar.gz", and an empty extension for "x.". The
    // name ".cpp" has none, since its last dot is at position 0.
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return std::nullopt;
    }
    std::string extension = name.substr(dot + 1);
    if (!text::is_valid_utf8(extension)) {
        return std::nullopt;
    }
    return extension;
}

// Whether the resolved path canonicalises to the path whose key is given.
bool canonical_path_has_key(const stdfs::path& path, const std::string& key) {
    // With an error code, a missing file makes the answer false instead of throwing.
    std::error_code error;
    const stdfs::path canonical = stdfs::canonical(path, error);
    return !error && evidence_path_text(canonical) == key;
}

}  // namespace

std::expected<stdfs::path, Esp32LibraryRelinkError> check_ccdb_path_token(std::string_view token,
                                                                          const stdfs::path& base) {
    // The order matters for nested quotes: "'x'" within double quotes becomes x, while double
    // quotes within single ones stay. White space is not trimmed again between the steps.
    const std::string_view stripped =
        strip_surrounding(strip_surrounding(text::trim_white_space(token), '"'), '\'');
    if (stripped.empty()) {
        return std::unexpected(Esp32LibraryRelinkError{Esp32LibraryRelinkErrorKind::invalid_ccdb,
                                                       "CCDB contains an empty path token"});
    }
    const stdfs::path path{std::string(stripped)};
    return path.is_absolute() ? path : base / path;
}

std::size_t count_source_token_matches(const std::vector<std::string>& tokens,
                                       const stdfs::path& working_directory,
                                       const std::optional<std::string>& source_extension,
                                       std::string_view source_path_text) {
    if (!source_extension) {
        return 0;
    }
    const std::string key = evidence_path_text(source_path_text);
    std::size_t count = 0;
    for (const std::string& token : tokens) {
        if (token.starts_with('-')) {
            continue;
        }
        auto path = check_ccdb_path_token(token, working_directory);
        if (!path) {
            continue;
        }
        const std::optional<std::string> extension = extension_of(*path);
        // Comparing extensions first spares a file system lookup for tokens that cannot be the
        // source, such as an object path.
        if (!extension ||
            text::to_ascii_lowercase(*extension) != text::to_ascii_lowercase(*source_extension)) {
            continue;
        }
        if (canonical_path_has_key(*path, key)) {
            // Counting goes on after a match because the row parser must tell one mention from
            // two.
            ++count;
        }
    }
    return count;
}

// There is no extension filter here, so files without an extension can match as well.
bool token_names_path(std::string_view token, const stdfs::path& working_directory,
                      std::string_view target_path_text) {
    auto path = check_ccdb_path_token(token, working_directory);
    return path && canonical_path_has_key(*path, evidence_path_text(target_path_text));
}

}  // namespace zarn::engine::native_relink::esp32
