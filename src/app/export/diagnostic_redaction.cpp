#include "app/export/diagnostic_redaction.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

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

// Keys and tokens in their common written forms, masked whatever the options: a bundle is handed to
// others, and none of these is ever needed to understand a problem.
const std::vector<Rule>& secret_rules() {
    static const std::vector<Rule> rules = [] {
        const std::string hidden = fmt::format("${{1}}{}", k_secret_mark);
        const std::string credentials = fmt::format("${{1}}<已隐去用户名>${{2}}{}", k_secret_mark);
        // The quotes of a literal, also as they stand escaped inside a JSON text (a project file holds
        // its sketch that way); a masked literal keeps its own quotes, so the text stays well-formed.
        constexpr std::string_view open = R"re(\\?["'])re";
        constexpr std::string_view body = R"re([^"'\\\r\n]*(?=\\?["']))re";
        std::vector<Rule> built;
        // Credentials of an HTTP header, wherever the header is written out.
        built.push_back(rule(R"re((?i)(\b(?:proxy-)?authorization(?:\\?["'])?\s*[:=]\s*(?:\\?["'])?(?:bearer|basic|token|digest)\s+)[^\s"'\\,;]+)re",
                             hidden));
        built.push_back(rule(R"re((?i)(\bbearer\s+)[A-Za-z0-9._~+/=-]{8,})re", hidden));
        // `#define BLYNK_AUTH_TOKEN "..."` and the like: a string constant named for a secret. Blanks
        // within the line only, so that a run of empty lines is not searched again from each of them.
        built.push_back(rule(fmt::format(R"re((?i)(#[ \t]*define[ \t]+\w*(?:TOKEN|KEY|SECRET|PASS|AUTH)\w*[ \t]+{}){})re", open, body),
                             hidden));
        // `OPENAI_API_KEY=...`, `apiKey: "..."`, `"client_secret": "..."`: a value assigned to a name that
        // ends in a secret's word.
        built.push_back(rule(R"re((?i)((?<![\w-])[\w.-]*(?:api[_-]?key|access[_-]?key|private[_-]?key|_key|token|secret|auth)(?:\\?["'])?\s*[:=]\s*(?:\\?["'])?)(?!<已隐去)[^\s"'\\&,;<>()]+)re",
                             hidden));
        // The user name and password of the client libraries' connect calls, when written as literals:
        // PubSubClient `connect(id, user, pass)`, `setUsernamePassword`, `setCredentials`, `username_pw_set`.
        const std::string between = fmt::format(R"re(((?=\\?["'])\\?["']\s*,\s*{}))re", open);
        built.push_back(rule(fmt::format(R"re((?i)(\.connect\s*\(\s*(?:{0}[^"'\\\r\n]*\\?["']|[\w.]+)\s*,\s*{0}){1}{2}{1})re", open, body, between),
                             credentials));
        built.push_back(rule(fmt::format(R"re((?i)(\.(?:setUsernamePassword|setCredentials|username_pw_set)\s*\(\s*{0}){1}{2}{1})re", open, body, between),
                             credentials));
        // Blynk's `begin(auth, ...)` and `config(auth, ...)` with the token written in.
        built.push_back(rule(fmt::format(R"re((?i)(\bBlynk\.(?:begin|config)\s*\(\s*{}){})re", open, body), hidden));
        // A PEM block keeps its armour lines; one without its end line is masked to the end of the text.
        built.push_back(rule(R"re((-----BEGIN ([A-Z0-9 ]{1,64})-----)(?:[\s\S]*?(-----END \2-----)|[\s\S]*))re",
                             fmt::format("${{1}}{}${{3}}", k_secret_mark)));
        // A Telegram bot token after its bot number, as in `https://api.telegram.org/bot<id>:<token>/`.
        built.push_back(rule(R"re(((?:(?<=bot)|(?<![\w:]))\d{6,12}:)[A-Za-z0-9_-]{30,})re", hidden));
        // Tokens whose shape names them, wherever they stand: GitHub, OpenAI and Anthropic, Slack,
        // AWS access key ids, Google API keys.
        built.push_back(rule(R"re((?<![\w-])(?:gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|sk-(?:proj-|ant-)?[A-Za-z0-9_-]{20,}|xox[abposr]-[A-Za-z0-9-]{10,}|AKIA[0-9A-Z]{16}|AIza[0-9A-Za-z_-]{35})(?![\w-]))re",
                             std::string(k_secret_mark)));
        return built;
    }();
    return rules;
}

// Whether a name has a part that names a secret ("mqtt_pass", "wifiPassword", "API-KEY", "pwd"), but not
// a word that only starts like one ("keyboard", "passive", "KEYPAD_ROWS"). Parts are split at every
// character that is no letter and where a lower-case letter meets an upper-case one.
bool names_a_secret(std::string_view name) {
    static constexpr std::array<std::string_view, 13> k_secret_words = {
        "pass", "passwd", "password", "passphrase", "pwd", "secret", "secrets",
        "token", "tokens", "key", "keys", "apikey", "auth"};
    std::string part;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        const unsigned char c = i < name.size() ? static_cast<unsigned char>(name[i]) : '\0';
        const bool letter = c < 0x80 && std::isalpha(c) != 0;
        const bool camel_step = letter && std::isupper(c) != 0 && i > 0 &&
                                std::islower(static_cast<unsigned char>(name[i - 1])) != 0;
        if (!letter || camel_step) {
            if (std::ranges::find(k_secret_words, part) != k_secret_words.end()) {
                return true;
            }
            part.clear();
        }
        if (letter) {
            part += static_cast<char>(std::tolower(c));
        }
    }
    return false;
}

// A quoted literal given to a name, as code and documents write it: `char pass[] = "..."`,
// `const char* mqtt_pass = "..."`, `String pwd = "..."`, `doc["token"] = "..."`, `{"password":"..."}`.
// Group 1 is the name, group 2 what stands in brackets after it, group 3 the literal's text.
const regex::Regex& named_literal_pattern() {
    static const regex::Regex pattern = rule(
        fmt::format(R"re((?<![\w.-])([A-Za-z_][\w.-]*)(?:\\?["'])?(\[[^\]\r\n]*\])?(?:\\?["'])?\s*[:=]\s*{}({}))re",
                    R"re(\\?["'])re", R"re([^"'\\\r\n]*(?=\\?["']))re"),
        "").pattern;
    return pattern;
}

std::string redact_named_literals(std::string text) {
    auto matches = named_literal_pattern().find_all(text);
    if (!matches) {
        return std::string(k_unredactable_text);
    }
    // From the last match back, so that the offsets of the earlier ones stay valid.
    for (auto match = matches->rbegin(); match != matches->rend(); ++match) {
        const auto& value = match->span(3);
        if (value && (names_a_secret(match->group(1).value_or("")) || names_a_secret(match->group(2).value_or("")))) {
            text.replace(value->begin, value->end - value->begin, k_secret_mark);
        }
    }
    return text;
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

std::string redact_known_secrets(std::string_view text, std::span<const std::string> secrets) {
    std::string result(text);
    for (const std::string& secret : secrets) {
        if (secret.size() < k_min_known_secret_bytes) {
            continue;
        }
        for (std::size_t at = result.find(secret); at != std::string::npos;
             at = result.find(secret, at + k_secret_mark.size())) {
            result.replace(at, secret.size(), k_secret_mark);
        }
    }
    return result;
}

std::string redact_bundle_text(std::string_view text, const records::DiagnosticPrivacyOptions& privacy,
                               std::span<const std::string> known_secrets) {
    std::string result = redact_bundle_mac_addresses(redact_known_secrets(text, known_secrets));
    result = redact_named_literals(apply_all(secret_rules(), std::move(result)));
    if (privacy.redact_wifi) {
        result = apply_all(wifi_rules(), std::move(result));
    }
    if (privacy.redact_username) {
        result = redact_bundle_user_name(result);
    }
    if (privacy.redact_paths) {
        result = apply_all(path_rules(), std::move(result));
    }
    return result;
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
