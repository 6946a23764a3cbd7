/*
 * Finds the user's home, data, config and documents folders from the environment, the password
 * database and the text of user-dirs.dirs. The parsing functions take their text and the home as
 * arguments and read nothing themselves; the functions without parameters gather these inputs and
 * pass them on. The data, config and documents lookups all need `home_dir` first, so they fail
 * when it fails, even if an XDG variable holds an absolute path.
 */
#include "platform/dirs/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs/file_access.hpp"

namespace zarn::platform::dirs {

namespace {

// user-dirs.dirs holds a handful of short lines; anything larger is not one.
constexpr std::size_t k_user_dirs_max_bytes = 64 * 1024;

// The carriage return counts as a blank, so a line ending in "\r\n" still ends in its closing
// quote for `unquote`.
std::string_view trim_blanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The shell-quoted value "..." with backslash escapes undone; none when not one quoted word.
std::optional<std::string> unquote(std::string_view value) {
    // A lone quote is both front and back, hence the size check.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        return std::nullopt;
    }
    std::string result;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        // Steps on to the escaped character, so an escaped quote is kept as text and skips the
        // check below, which refuses bare ones.
        if (value[i] == '\\' && i + 2 < value.size()) {
            ++i;
        } else if (value[i] == '"') {
            return std::nullopt;
        }
        result.push_back(value[i]);
    }
    return result;
}

std::optional<std::filesystem::path> resolve_value(std::string_view value,
                                                   const std::filesystem::path& home) {
    constexpr std::string_view home_prefix = "$HOME";
    if (value == home_prefix) {
        return home;
    }
    // The slash is part of the match, so "$HOMEWORK/x" is not taken for a path below the home.
    if (value.starts_with("$HOME/")) {
        // Drops the slash too, since joining with an absolute path would discard `home`:
        // "$HOME/Desktop" leaves "Desktop".
        return home / value.substr(home_prefix.size() + 1);
    }
    if (value.starts_with('/')) {
        return std::filesystem::path(value);
    }
    return std::nullopt;
}

// The view points into the environment itself and holds only until the variable changes.
std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string_view>(value) : std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> parse_user_dirs_entry(std::string_view text, std::string_view key,
                                                           const std::filesystem::path& home) {
    std::optional<std::filesystem::path> found;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim_blanks(text.substr(0, end));
        // Moves past the line before any `continue`, so the loop always advances; a last line
        // without a newline leaves nothing and ends it.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t equals = line.find('=');
        if (line.starts_with('#') || equals == std::string_view::npos ||
            trim_blanks(line.substr(0, equals)) != key) {
            continue;
        }
        if (const auto value = unquote(trim_blanks(line.substr(equals + 1)))) {
            if (auto path = resolve_value(*value, home)) {
                // Only a usable value replaces an earlier one, so a malformed later line leaves
                // the good one standing.
                found = std::move(path);
            }
        }
    }
    return found;
}

std::filesystem::path xdg_base_dir(std::optional<std::string_view> value, const std::filesystem::path& home,
                                   std::string_view fallback) {
    if (value && value->starts_with('/')) {
        return std::filesystem::path(*value);
    }
    return home / fallback;
}

std::filesystem::path documents_dir_from(std::optional<std::string_view> user_dirs_text,
                                         const std::filesystem::path& home) {
    if (user_dirs_text) {
        if (auto documents = parse_user_dirs_entry(*user_dirs_text, "XDG_DOCUMENTS_DIR", home)) {
            return *documents;
        }
    }
    return home / "Documents";
}

Result<std::filesystem::path> home_dir() {
    if (const auto home = environment("HOME"); home && home->starts_with('/')) {
        return std::filesystem::path(*home);
    }
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // `sysconf` gives -1 when there is no fixed limit.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with `found` null means that the user has no entry. The strings of the entry
    // lie in `buffer`, so the path is copied out before it goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return fail("cannot find the home folder of user {}", ::getuid());
    }
    return std::filesystem::path(found->pw_dir);
}

Result<std::filesystem::path> data_home() {
    return xdg_base_dir(environment("XDG_DATA_HOME"), ZARN_TRY(home_dir()), ".local/share");
}

Result<std::filesystem::path> config_home() {
    return xdg_base_dir(environment("XDG_CONFIG_HOME"), ZARN_TRY(home_dir()), ".config");
}

Result<std::filesystem::path> documents_dir() {
    const std::filesystem::path home = ZARN_TRY(home_dir());
    // A missing or unreadable file means the defaults apply, as for every XDG reader.
    const auto text =
        fs::read_regular_file_bounded(ZARN_TRY(config_home()) / "user-dirs.dirs", k_user_dirs_max_bytes);
    return documents_dir_from(text ? std::optional<std::string_view>(*text) : std::nullopt, home);
}

}  // namespace zarn::platform::dirs
