#include "app/export/diagnostic_redaction.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "app/privacy/secret_positions.hpp"
#include "base/regex/regex.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::exports {

namespace {

struct Rule {
    regex::Regex pattern;
    std::string replacement;
};

Rule rule(std::string_view pattern, std::string replacement) {
    auto compiled = regex::Regex::compile(pattern);
    if (!compiled) {
        // The fixed patterns are part of the program; one that fails to compile is a build fault.
        std::abort();
    }
    return {std::move(*compiled), std::move(replacement)};
}

// A text the engine cannot search within its limits may hide anything: it is withheld whole rather
// than passed on unmasked.
std::string apply_rule(const Rule& rule, std::string text) {
    auto replaced = rule.pattern.replace_all(text, rule.replacement);
    return replaced ? std::move(*replaced) : std::string(k_unredactable_text);
}

std::string apply_all(std::span<const Rule> rules, std::string text) {
    for (const Rule& each : rules) {
        text = apply_rule(each, std::move(text));
    }
    return text;
}

const std::vector<Rule>& mac_rules() {
    static const std::vector<Rule> rules = [] {
        // The borders are looked at, not taken, so that an address right after another is found too.
        const std::string replacement = "[MAC已隐藏]";
        std::vector<Rule> built;
        built.push_back(
            rule(R"((?i)(?<![0-9a-f])(?:[0-9a-f]{2}[:-]){5}[0-9a-f]{2}(?![0-9a-f]))", replacement));
        built.push_back(rule(R"((?i)(?<![0-9a-f])(?:[0-9a-f]{4}\.){2}[0-9a-f]{4}(?![0-9a-f]))", replacement));
        built.push_back(
            rule("(?ix)\n"
                 "        (\n"
                 "            \"?\n"
                 "            (?:\n"
                 "                base[\\s_.-]*mac |\n"
                 "                device[\\s_.-]*mac |\n"
                 "                bluetooth[\\s_.-]*mac |\n"
                 "                bt[\\s_.-]*mac |\n"
                 "                wifi[\\s_.-]*mac |\n"
                 "                mac(?:[\\s_.-]*address)?\n"
                 "            )\n"
                 "            \"?\n"
                 "            \\s*[:=]\\s*[\"']?\n"
                 "        )\n"
                 "        [0-9a-f]{12}\n"
                 "        (?![0-9a-f])\n"
                 "        ",
                 "${1}[MAC已隐藏]"));
        return built;
    }();
    return rules;
}

const std::vector<Rule>& wifi_rules() {
    static const std::vector<Rule> rules = [] {
        std::vector<Rule> built;
        built.push_back(rule(R"re((?i)(WiFi\.begin\s*\(\s*)("[^"]*"|'[^']*')(\s*,\s*)("[^"]*"|'[^']*'))re",
                             R"(${1}"<已隐去SSID>"${3}"<已隐去密码>")"));
        built.push_back(rule(R"((?im)^(\s*(?:wifi[._-]?)?(?:ssid|password|passphrase)\s*[:=]\s*).+$)",
                             "${1}<已隐去Wi-Fi信息>"));
        built.push_back(rule(R"re((?i)((?:WIFI_)?(?:SSID|PASSWORD)\s*=\s*)("[^"]*"|'[^']*'))re",
                             R"(${1}"<已隐去Wi-Fi信息>")"));
        // The network name as the Wi-Fi examples declare it: `char ssid[] = "..."`, `const char* wifi_ssid = "..."`.
        built.push_back(rule(R"re((?i)((?<![\w.-])(?:wifi[_-]?)?ssid\w*\s*(?:\[[^\]\r\n]*\])?\s*=\s*)("[^"]*"|'[^']*'))re",
                             R"(${1}"<已隐去Wi-Fi信息>")"));
        return built;
    }();
    return rules;
}

const std::vector<Rule>& path_rules() {
    static const std::vector<Rule> rules = [] {
        std::vector<Rule> built;
        // A drive letter starts a word: the "s://" of a web address is no drive.
        built.push_back(rule(R"re((?i)(?:(?<![a-z0-9])[a-z]:[\\/]|\\\\)[^\s"'<>|]+)re", "<本机路径>"));
        // Root's home as well as the users' homes.
        built.push_back(rule(R"re(/(?:Users|home)/[^\s"']+|/root(?=[/\s"']|$)[^\s"']*)re", "<本机路径>"));
        // Any other absolute path of this system with a folder in it (projects, data and build folders
        // live anywhere): one that starts a word or follows a compiler option such as -I, not a web
        // address's or a relative path's inner slash. An account name masked before is part of it.
        built.push_back(rule(R"re((?:(?<![\w.:/~\\-])|(?<=-[A-Za-z]))/(?:(?:[^\s"'<>|/]|<用户名>)+/)+(?:[^\s"'<>|]|<用户名>)*)re",
                             "<本机路径>"));
        return built;
    }();
    return rules;
}

std::string escape_pattern(std::string_view literal) {
    std::string escaped;
    for (const char c : literal) {
        if (static_cast<unsigned char>(c) < 0x80 && !std::isalnum(static_cast<unsigned char>(c))) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

bool is_dot_dot(std::string_view component) {
    return component == "..";
}

}  // namespace

std::string redact_bundle_mac_addresses(std::string_view text) {
    return apply_all(mac_rules(), std::string(text));
}

std::string redact_bundle_binary_mac_addresses(std::string_view bytes) {
    // Every MAC form is plain ASCII, so each lies within one run of ASCII bytes; the bytes around a
    // run are no hexadecimal digits, just as its borders are for the rules.
    std::string result;
    result.reserve(bytes.size());
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = start;
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80) {
            ++end;
        }
        if (end > start) {
            result += redact_bundle_mac_addresses(bytes.substr(start, end - start));
        }
        for (start = end; start < bytes.size() && static_cast<unsigned char>(bytes[start]) >= 0x80; ++start) {
            result += bytes[start];
        }
    }
    return result;
}

std::string redact_bundle_user_name(std::string_view text) {
    std::string result(text);
    for (const char* variable : {"USERNAME", "USER"}) {
        const char* value = std::getenv(variable);
        if (!value || !text::is_valid_utf8(value)) {
            continue;
        }
        const std::string_view name = text::trim_white_space(value);
        if (name.empty()) {
            continue;
        }
        auto pattern = regex::Regex::compile(R"((?i)(?<=^|[\\/]))" + escape_pattern(name) + R"((?=[\\/]|$))");
        if (pattern) {
            result = apply_rule(Rule{std::move(*pattern), std::string("<用户名>")}, std::move(result));
        }
    }
    return result;
}

namespace {

// Whether a whole value is one local path: absolute, from the home or with a drive, on one line.
bool is_local_path(std::string_view value) {
    const bool drive = value.size() > 2 && std::isalpha(static_cast<unsigned char>(value[0])) != 0 &&
                       value[1] == ':' && (value[2] == '\\' || value[2] == '/');
    const bool absolute = value.size() > 1 && value[0] == '/' && value[1] != '/' && value[1] != ' ';
    return (absolute || drive || value.starts_with("~/")) && value.find_first_of("\r\n") == std::string_view::npos;
}

// Whether a character may go on a name in a path: what ends one is a blank, a quote or punctuation.
bool is_name_character(char c) {
    return std::string_view(" \t\r\n\"'`<>|:;,()[]{}=").find(c) == std::string_view::npos;
}

// Each of `paths` masked whole wherever it stands, whatever it holds (blanks, quotes, other scripts),
// with the names below it up to what ends a name; longer paths first, so a folder never cuts into a file's path.
std::string mask_local_paths(std::string text, std::span<const std::string> paths) {
    static const std::string mark = "<本机路径>";
    for (const std::string& path : paths) {
        if (path.size() < 2) {
            continue;
        }
        for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + 1)) {
            std::size_t end = at + path.size();
            // A path within a longer name ("/rootless", "/srv/root") is another one.
            const bool starts = at == 0 || text[at - 1] == '/' || !is_name_character(text[at - 1]);
            if (!starts || (end < text.size() && text[end] != '/' && is_name_character(text[end]))) {
                continue;
            }
            while (end < text.size() && text[end] == '/') {
                for (++end; end < text.size() && text[end] != '/' && is_name_character(text[end]); ++end) {
                }
            }
            text.replace(at, end - at, mark);
        }
    }
    return text;
}

// The MAC rules on a value with the name of the member it stands in before it (`"mac address": "..."`).
std::string redact_mac_addresses(std::string_view text, std::string_view name) {
    if (name.empty()) {
        return redact_bundle_mac_addresses(text);
    }
    const std::string prefix = std::string(name) + "=";
    std::string judged = redact_bundle_mac_addresses(prefix + std::string(text));
    return judged.starts_with(prefix) ? judged.substr(prefix.size()) : redact_bundle_mac_addresses(text);
}

Result<std::string> redact_plain(std::string_view text, std::string_view name,
                                 const records::DiagnosticPrivacyOptions& privacy,
                                 std::span<const std::string> known_secrets, std::span<const std::string> local_paths) {
    // Keys and tokens go whatever the options say: a bundle is handed to others, and none of them is
    // ever needed to understand a problem.
    std::string result =
        ZARN_TRY(privacy::mask_secrets(redact_mac_addresses(privacy::mask_known_secrets(text, known_secrets), name)));
    if (privacy.redact_wifi) {
        result = apply_all(wifi_rules(), std::move(result));
    }
    if (privacy.redact_paths && is_local_path(result)) {
        return std::string("<本机路径>");
    }
    if (privacy.redact_paths) {
        result = mask_local_paths(std::move(result), local_paths);
    }
    if (privacy.redact_username) {
        result = redact_bundle_user_name(result);
    }
    if (privacy.redact_paths) {
        result = apply_all(path_rules(), std::move(result));
    }
    return result;
}

}  // namespace

std::string redact_bundle_text(std::string_view text, const records::DiagnosticPrivacyOptions& privacy,
                               std::span<const std::string> known_secrets, std::span<const std::string> local_paths) {
    auto masked = privacy::mask_document(text, [&](std::string_view value, std::string_view name) {
        return redact_plain(value, name, privacy, known_secrets, local_paths);
    });
    return masked ? std::move(*masked) : std::string(k_unredactable_text);
}

std::optional<std::string> redact_bundle_source_path(std::string_view path,
                                                     const records::DiagnosticPrivacyOptions& privacy) {
    if (privacy.redact_paths) {
        return std::nullopt;
    }
    return redact_bundle_mac_addresses(privacy.redact_username ? redact_bundle_user_name(path)
                                                               : std::string(path));
}

Result<std::string> normalize_archive_path(std::string_view path) {
    std::string text(text::trim_white_space(path));
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty() || text.size() > 512 || text.find('\0') != std::string::npos) {
        return fail("诊断包内路径无效：'{}'", path);
    }
    const bool drive = text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) &&
                       static_cast<unsigned char>(text[0]) < 0x80 && text[1] == ':';
    const std::vector<std::string_view> components = text::split_all(text, '/');
    if (text.front() == '/' || drive || components.front() == "." ||
        std::ranges::any_of(components, is_dot_dot)) {
        return fail("诊断包内路径不安全：'{}'", path);
    }
    std::string normalized;
    for (const std::string_view component : components) {
        if (component.empty() || (component == "." && !normalized.empty())) {
            continue;
        }
        if (!normalized.empty()) {
            normalized += '/';
        }
        normalized += component;
    }
    return normalized;
}

}  // namespace zarn::app::exports
