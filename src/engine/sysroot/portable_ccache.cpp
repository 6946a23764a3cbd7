/*
 * Builds the settings and key text for a ccache store, and rewrites the dependency files of
 * Windows compilers so that every path in them is absolute and normalized. The rewriting joins
 * continued lines, finds the single Make rule, splits it into words, normalizes each path and
 * writes the rule out again. Relative dependencies are resolved against a base folder and must
 * stay below the trusted root. Helpers hand failures back as variant values, and the first one
 * ends the work without partial output.
 */
#include "engine/sysroot/portable_ccache.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/hash/sha256.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::sysroot {

namespace {

// Hashed at the start of each key, so changing any byte here gives all inputs new keys.
constexpr std::string_view k_fast_contract =
    "zarn-fast-ccache-namespace-v3:no-basedir,no-system-headers,no-time-macros";

}  // namespace

// Leaves the working directory out of the hash and judges the compiler by its modification time
// and size, not its content. Just one of the two hard-link variables is present; the "NO" form
// turns the option off explicitly instead of leaving it to a configuration file.
std::map<std::string, std::string> set_portable_ccache_env(const std::filesystem::path& store,
                                                           std::string_view cache_namespace,
                                                           CcacheLinks links) {
    return {
        {"CCACHE_DIR", store.string()},
        {"CCACHE_NAMESPACE", std::string(cache_namespace)},
        {"CCACHE_MAXSIZE", "5G"},
        {"CCACHE_DEPEND", "true"},
        {"CCACHE_NOHASHDIR", "true"},
        {"CCACHE_COMPILERCHECK", "mtime"},
        {links == CcacheLinks::hard_links ? "CCACHE_HARDLINK" : "CCACHE_NOHARDLINK", "true"},
        {"CCACHE_INODECACHE", "true"},
        {"CCACHE_SLOPPINESS", "pch_defines,include_file_mtime,include_file_ctime,locale"},
    };
}

std::string fast_cache_key_text(std::string_view t1, std::string_view t2, std::string_view t3,
                                std::string_view t4) {
    hash::Sha256 hasher;
    hasher.update(k_fast_contract);
    // The explicit length is needed: built from the literal alone, the view would stop at the zero
    // byte and be empty.
    hasher.update(std::string_view("\0", 1));
    for (const std::string_view text : {t1, t2, t3, t4}) {
        // The length before each text keeps the boundaries in the hash. Otherwise "ab", "c" and
        // "a", "bc" would give the same key.
        hasher.update_u64_le(text.size());
        hasher.update(text);
    }
    return "zarn-fast-v1-" + hasher.finish_hex();
}

}  // namespace zarn::engine::sysroot

namespace zarn::engine::sysroot {

namespace {

using Error = PortableDepfileError;
using Kind = PortableDepfileErrorKind;

// Sets the length even when the answer is false, because split_words uses it to step over a whole
// character. Bytes that are not valid UTF-8 count as ordinary text.
bool is_depfile_space(std::string_view text, std::size_t position, std::size_t* length) {
    const text::Utf8Step step = text::decode_utf8(text, position);
    *length = step.length;
    if (!step.valid) {
        return false;
    }
    const char32_t c = step.code_point;
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
           text::is_unicode_white_space(c);
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Accepts "C:/x" and "C:\x" but not "C:x", which Windows resolves against the current folder of
// that drive.
bool has_drive_prefix(std::string_view text) {
    return text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' &&
           (text[2] == '/' || text[2] == '\\');
}

// The first ':' followed by white space or the end of the text.
std::optional<std::size_t> rule_colon(std::string_view text) {
    // In "C\:\out\a.o: b.c" the colon at 2 is followed by a backslash and passed over; the one at
    // 11 is followed by a space and ends the target.
    for (std::size_t position = text.find(':'); position != std::string_view::npos;
         position = text.find(':', position + 1)) {
        std::size_t length = 0;
        if (position + 1 == text.size() || is_depfile_space(text, position + 1, &length)) {
            return position;
        }
    }
    return std::nullopt;
}

// Looks at the raw text, before unescaping, so the drive colon must still carry its backslash, as
// in "C\:\out\a.o" or "C\:/out/a.o".
bool is_windows_target(std::string_view target) {
    return target.size() >= 4 && is_ascii_letter(target[0]) && target[1] == '\\' && target[2] == ':' &&
           (target[3] == '/' || target[3] == '\\');
}

std::variant<std::vector<std::string>, Error> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t position = 0; position < text.size();) {
        std::size_t length = 0;
        if (is_depfile_space(text, position, &length)) {
            if (!word.empty()) {
                words.push_back(std::move(word));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // word is collected.
                word.clear();
            }
            position += length;
            continue;
        }
        if (text[position] == '\\' && position + 1 < text.size()) {
            const char next = text[position + 1];
            std::size_t next_length = 0;
            if (is_depfile_space(text, position + 1, &next_length)) {
                word += text.substr(position + 1, next_length);
                position += 1 + next_length;
                continue;
            }
            if (next == '#' || next == ':' || next == '\\') {
                word += next;
                position += 2;
                continue;
            }
        }
        word += text.substr(position, length);
        position += length;
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    // Checked after unescaping because an escaped carriage return counts as white space and so
    // ends up inside a word.
    for (const std::string& each : words) {
        if (each.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
            return Error{Kind::unsupported_character, ""};
        }
    }
    return words;
}

// Resolves "." and ".." by text alone, without asking the disk. "C:/a/./b/../c" becomes "C:\a\c",
// and "C:/" becomes "C:\". A ".." with no component left to drop is an error, not ignored.
std::variant<std::string, Error> normalize_trusted_path(std::string_view text) {
    if (!has_drive_prefix(text)) {
        return Error{Kind::not_absolute, std::string(text)};
    }
    if (text.find_first_of(std::string_view("\0\n\r$", 4)) != std::string_view::npos) {
        return Error{Kind::unsupported_character, ""};
    }
    std::string slashed(text);
    std::ranges::replace(slashed, '/', '\\');
    // These views point into the slashed copy, which must stay unchanged until the result is
    // built.
    std::vector<std::string_view> kept;
    std::string_view rest = std::string_view(slashed).substr(2);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\\');
        const std::string_view component = rest.substr(0, end);
        if (component == "..") {
            if (kept.empty()) {
                return Error{Kind::escapes_drive_root, std::string(text)};
            }
            kept.pop_back();
        } else if (!component.empty() && component != ".") {
            kept.push_back(component);
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    std::string result = slashed.substr(0, 2) + "\\";
    for (std::size_t index = 0; index < kept.size(); ++index) {
        result += (index == 0 ? "" : "\\") + std::string(kept[index]);
    }
    return result;
}

// Compares text without regard to ASCII case, so both paths must already be normalized. The
// backslash required after the root keeps "C:\sdk2\a.h" out of "C:\sdk". Stripping the root's own
// trailing backslash lets "C:\" work too.
bool within_trusted_root(std::string_view path, std::string_view root) {
    while (root.ends_with('\\')) {
        root.remove_suffix(1);
    }
    const std::string lower_path = text::to_ascii_lowercase(path);
    const std::string lower_root = text::to_ascii_lowercase(root);
    return lower_path == lower_root ||
           (lower_path.size() > lower_root.size() && lower_path.starts_with(lower_root) &&
            lower_path[lower_root.size()] == '\\');
}

std::string escape_depfile_path(std::string_view path) {
    std::string escaped;
    for (const char c : path) {
        if (c == ' ' || c == '\t' || c == '#') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

}  // namespace

// Only the kinds whose error carries a path append it; the others are raised with an empty one.
std::string PortableDepfileError::text() const {
    switch (kind) {
        case Kind::multiple_rules:
            return "Windows ccache depfile has more than one Make rule";
        case Kind::malformed_target:
            return "Windows ccache depfile target is malformed";
        case Kind::not_absolute:
            return "trusted Windows path is not absolute: " + path;
        case Kind::escapes_drive_root:
            return "Windows path escapes its drive root: " + path;
        case Kind::escapes_trusted_root:
            return "relative ccache dependency escapes the trusted sysroot: " + path;
        case Kind::unsupported_character:
            return "unsupported character in dependency path";
    }
    return {};
}

// Text without a rule for an escaped Windows drive target is reported as not applicable, and this
// is decided before any error can arise. Once the first rule has such a target, every later
// problem is an error.
PortableDepfileResult make_depfile_portable(std::string_view depfile, std::string_view trusted_root,
                                            std::string_view base) {
    // Continuations must go first, so that each remaining newline ends a rule.
    const std::string joined =
        text::replace_all(text::replace_all(std::string(depfile), "\\\r\n", " "), "\\\n", " ");
    std::vector<std::string_view> rules;
    for (std::string_view rest = joined; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!text::trim_white_space(line).empty()) {
            rules.push_back(line);
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    if (rules.empty()) {
        return DepfileNotApplicable{};
    }
    const auto colon = rule_colon(rules.front());
    if (!colon || !is_windows_target(text::trim_white_space(rules.front().substr(0, *colon)))) {
        return DepfileNotApplicable{};
    }
    // Comes after the target check, so a file with several rules for other targets is still merely
    // not applicable.
    if (rules.size() != 1) {
        return Error{Kind::multiple_rules, ""};
    }
    const std::string_view rule = rules.front();

    auto target_words = split_words(rule.substr(0, *colon));
    if (auto* failure = std::get_if<Error>(&target_words)) {
        return *failure;
    }
    const auto& targets = std::get<std::vector<std::string>>(target_words);
    // An unescaped space inside the target also ends here, as it yields two words.
    if (targets.size() != 1) {
        return Error{Kind::malformed_target, ""};
    }
    auto target = normalize_trusted_path(targets.front());
    if (auto* failure = std::get_if<Error>(&target)) {
        return *failure;
    }
    auto dependency_words = split_words(rule.substr(*colon + 1));
    if (auto* failure = std::get_if<Error>(&dependency_words)) {
        return *failure;
    }
    const auto& dependencies = std::get<std::vector<std::string>>(dependency_words);
    if (dependencies.empty()) {
        return Error{Kind::malformed_target, ""};
    }
    std::string root_text(trusted_root);
    std::string base_text(base);
    std::ranges::replace(root_text, '/', '\\');
    std::ranges::replace(base_text, '/', '\\');
    auto root = normalize_trusted_path(root_text);
    if (auto* failure = std::get_if<Error>(&root)) {
        return *failure;
    }
    auto base_path = normalize_trusted_path(base_text);
    if (auto* failure = std::get_if<Error>(&base_path)) {
        return *failure;
    }
    std::string_view base_folder = std::get<std::string>(base_path);
    // After normalization only a drive root ends in a backslash: "C:\" becomes "C:", and the join
    // below puts the separator back.
    while (base_folder.ends_with('\\')) {
        base_folder.remove_suffix(1);
    }

    std::string output = escape_depfile_path(std::get<std::string>(target)) + ":";
    for (const std::string& word : dependencies) {
        // Only relative words are held to the root; absolute ones may lie anywhere. With root
        // "C:\sdk" and base "C:\sdk\build", "../inc/a.h" becomes "C:\sdk\inc\a.h" and passes,
        // while "../../x.h" becomes "C:\x.h" and fails.
        const bool absolute = has_drive_prefix(word);
        auto normalized = normalize_trusted_path(absolute ? word : std::string(base_folder) + "\\" + word);
        if (auto* failure = std::get_if<Error>(&normalized)) {
            return *failure;
        }
        const std::string& path = std::get<std::string>(normalized);
        if (!absolute && !within_trusted_root(path, std::get<std::string>(root))) {
            return Error{Kind::escapes_trusted_root, word};
        }
        output += " \\\n " + escape_depfile_path(path);
    }
    output += "\n";
    // The count includes the target, so three dependencies give 4; repeated dependencies are
    // neither merged nor counted once.
    return PortableDepfile{std::move(output), dependencies.size() + 1};
}

}  // namespace zarn::engine::sysroot
