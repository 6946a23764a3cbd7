#include "app/privacy/secret_positions.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "app/privacy/known_secrets.hpp"
#include "app/privacy/literal_flow.hpp"
#include "app/privacy/secret_names.hpp"

namespace zarn::app::privacy {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Words of prose that say how a secret is, not what it is ("the password is wrong", "密码为空").
bool judges_a_secret(std::string_view value) {
    static constexpr std::array<std::string_view, 24> k_words = {
        "not",   "wrong",  "incorrect", "correct", "empty",  "missing", "required", "invalid",
        "valid", "too",    "set",       "stored",  "saved",  "the",     "a",        "an",
        "in",    "changed", "expired",  "hidden",  "否",     "空",      "错",       "不"};
    return std::ranges::any_of(k_words, [&](std::string_view word) {
        const bool letters = std::isalpha(static_cast<unsigned char>(word.front())) != 0;
        return letters ? equals_ignoring_case(value, word) : value.starts_with(word);
    });
}

// A value given to a secret's name: `char pass[] = "..."`, `doc["token"] = "..."`, `{"password":"..."}`,
// `psk="..."`, `wifi_password = hunter2`, `?password=...&`, `密码：...`, and in prose as in code ("the
// wifi password is hunter2", "the password for HomeNet is hunter2", "wifi密码是hunter2"). A comparison
// (`==`, `!=`) or a scope (`::`) is no assignment; a bare value that continues as code (`pass = buf;`,
// `f(pwd=x)`) is a variable, not a secret, and a word that judges the secret ("is wrong") none either.
Result<void> find_named_values(Finder& finder) {
    static const regex::Regex pattern = compile_fixed(
        R"re((?<![\p{L}\p{N}_])([\p{L}_][\p{L}\p{N}_.\-]*)(?:\\?["'])?(\[[^\]\r\n]{0,80}\])?(?:\\?["'])?(?:[ \t]+[A-Z][A-Z0-9_]{2,})?(?:[ \t]*(?:=>|:=|[:=：＝](?![=:]))|((?:[ \t]+(?:for|of)[ \t]+[^\s"'<>]{1,40})?[ \t]+(?:is|was)[ \t]+|[ \t]*(?:是|为)))[ \t]*)re");
    static const regex::Regex bare_value = compile_fixed(R"re(^[^\s"'`\\&<>，。；！？、（）]+)re");
    // A variable, a member, a call or a number standing in code: `buf;`, `x)`, `getToken();`, `null}`,
    // `3;` (`int pass = 3;` counts passes).
    static const regex::Regex code_value = compile_fixed(
        R"re(^[A-Za-z_]\w*(?:(?:\.|->|::)[A-Za-z_]\w*)*(?:\(.*|[;,)\]}]+)$|\(|^-?[0-9][0-9A-Fa-fxX.]*[uUlLfF]*[;,)\]}]+$)re");
    const std::string_view text = finder.text;
    const auto matches = ZARN_TRY(pattern.find_all(text));
    for (const regex::Match& match : matches) {
        const std::string_view name = match.group(1).value_or("");
        const std::string_view index = match.group(2).value_or("");
        const bool prose_form = match.group(3).has_value();
        // A name inside a sentence of a literal is followed by that literal's closing quote, no value.
        const auto& named = match.span(1);
        const bool in_prose = finder.literals.inside_prose(named->begin, named->end);
        Spans literals = in_prose ? Spans() : literal_expression(text, match.end());
        if (!names_a_secret(name) && !names_a_secret(index)) {
            const std::optional<ArrayLiteral> array =
                in_prose || prose_form ? std::nullopt : array_literal(text, skip_blanks(text, match.end()));
            if (array && array->key_material && names_key_material(name)) {
                finder.spans.push_back(array->contents);
            }
            continue;
        }
        if (!literals.empty()) {
            finder.add(std::move(literals));
            continue;
        }
        if (!names_a_bare_secret(name) && !names_a_bare_secret(index)) {
            continue;
        }
        const std::size_t end = line_end(text, match.end());
        const auto value = ZARN_TRY(bare_value.search(text.substr(match.end(), end - match.end())));
        if (!value || value->text().starts_with("<已隐去") ||
            ZARN_TRY(code_value.search(value->text())).has_value()) {
            continue;
        }
        std::string_view written = value->text();
        if (prose_form) {
            // A sentence's own stop is no part of the value.
            while (!written.empty() && std::string_view(".,;:!?)").find(written.back()) != std::string_view::npos) {
                written.remove_suffix(1);
            }
            if (written.empty() || judges_a_secret(written)) {
                continue;
            }
        }
        finder.spans.push_back({match.end(), match.end() + value->begin() + written.size()});
    }
    return {};
}

bool is_identifier_like(std::string_view text) {
    return !text.empty() && text.size() <= 64 && std::ranges::all_of(text, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' ||
               static_cast<unsigned char>(c) >= 0x80;
    });
}

bool mentions_ignoring_case(std::string_view text, std::string_view word) {
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        if (equals_ignoring_case(text.substr(at, word.size()), word)) {
            return true;
        }
    }
    return false;
}

// Which arguments of a call are credentials, by position, for the calls that take them without saying
// so in their name: the Wi-Fi start and access point calls, the MQTT connect and Blynk's start.
std::vector<std::pair<std::size_t, std::string_view>> positional_credentials(std::string_view receiver,
                                                                               std::string_view function,
                                                                               std::size_t count) {
    if (mentions_ignoring_case(receiver, "blynk") && (equals_ignoring_case(function, "begin") ||
                                                      equals_ignoring_case(function, "config"))) {
        return {{0, k_secret_mark}, {2, k_secret_mark}};
    }
    if (equals_ignoring_case(function, "begin") && mentions_ignoring_case(receiver, "wifi")) {
        return {{1, k_secret_mark}};
    }
    if (equals_ignoring_case(function, "softAP") || equals_ignoring_case(function, "addAP")) {
        return {{1, k_secret_mark}};
    }
    if (equals_ignoring_case(function, "connect") && count >= 3) {
        return {{1, k_user_mark}, {2, k_secret_mark}};
    }
    return {};
}

// Secrets handed to a call: every literal of a call named for a secret (`setPassword`,
// `setUsernamePassword("u", "p")`, `username_pw_set`, `setAuthorization`), the credential positions
// of the calls that take them, and every literal after an argument that names a secret, as a key
// (`prefs.putString("password", "...")`) or as the place it goes (`strcpy(cfg.pass, "...")`).
Result<void> find_call_arguments(Finder& finder) {
    const std::string_view text = finder.text;
    for (const regex::Match& match : finder.calls) {
        const auto arguments = finder.arguments_of(match.end());
        if (!arguments) {
            continue;
        }
        const std::string_view receiver = match.group(1).value_or("");
        const std::string_view function = match.group(2).value_or("");
        std::vector<const Argument*> literal_arguments;
        for (const Argument& argument : *arguments) {
            if (argument.only_literals) {
                literal_arguments.push_back(&argument);
            }
        }
        // A credential given as a literal, or as anything a literal flowed into (`WiFi.begin(ssid, that)`).
        const auto credential = [&](const Argument& argument, std::string_view mark) {
            const auto begin = static_cast<std::size_t>(argument.text.data() - text.data());
            finder.mark_credential(begin, begin + argument.text.size(), mark, match.end());
        };
        if (names_a_secret(function)) {
            for (const Argument& argument : *arguments) {
                const bool user = literal_arguments.size() >= 2 && &argument == literal_arguments.front();
                credential(argument, user ? k_user_mark : k_secret_mark);
            }
            continue;
        }
        for (const auto& [position, mark] : positional_credentials(receiver, function, arguments->size())) {
            if (position < arguments->size()) {
                credential((*arguments)[position], mark);
            }
        }
        bool after_secret_name = false;
        for (const Argument& argument : *arguments) {
            if (after_secret_name) {
                credential(argument, k_secret_mark);
                continue;
            }
            const std::string_view named =
                argument.only_literals && argument.literals.size() == 1
                    ? text.substr(argument.literals.front().begin,
                                  argument.literals.front().end - argument.literals.front().begin)
                    : argument.text;
            const bool is_name = argument.only_literals ? is_identifier_like(named) : argument.literals.empty();
            after_secret_name = after_secret_name || (is_name && names_a_secret(named));
        }
    }
    return {};
}

// A web address's user information: `mqtt://user:pass@host`, `https://token@host`.
Result<void> find_url_credentials(Finder& finder) {
    static const regex::Regex pattern = compile_fixed(
        R"re((?i)(?<![a-z0-9+.\-])[a-z][a-z0-9+.\-]{0,15}://([^\s/?#@:"'<>\\]+)(?::([^\s/?#@"'<>\\]*))?@)re");
    for (const regex::Match& match : ZARN_TRY(pattern.find_all(finder.text))) {
        const auto& user = match.span(1);
        const auto& password = match.span(2);
        if (user && !user->text.starts_with("<已隐去")) {
            finder.spans.push_back({user->begin, user->end, k_user_mark});
        }
        if (password && password->end > password->begin) {
            finder.spans.push_back({password->begin, password->end, k_secret_mark});
        }
    }
    return {};
}

// Tokens whose written form names them, each pattern's last group masked: HTTP credentials, key
// blocks, bot and webhook addresses, JWTs and the providers' keys.
Result<void> find_token_shapes(Finder& finder) {
    static const std::vector<regex::Regex> patterns = [] {
        std::vector<regex::Regex> built;
        for (const std::string_view pattern : {
                 // Credentials of an HTTP header, wherever the header is written out.
                 R"re((?i)\b(?:proxy-)?authorization(?:\\?["'])?\s*[:=]\s*(?:\\?["'])?(?:bearer|basic|token|digest)\s+([^\s"'\\,;]+))re",
                 R"re((?i)\bbearer\s+([A-Za-z0-9._~+/=-]{8,}))re",
                 // A PEM block keeps its armour lines; one without its end line is masked to the end.
                 R"re(-----BEGIN ([A-Z0-9 ]{1,64})-----([\s\S]*?(?=-----END \1-----)|[\s\S]*))re",
                 // A Telegram bot token after its bot number, as in `https://api.telegram.org/bot<id>:<token>/`.
                 R"re((?:(?<=bot)|(?<![\w:]))\d{6,12}:([A-Za-z0-9_-]{30,}))re",
                 // Slack and Discord webhook addresses: the path after the service's prefix is the secret.
                 R"re((?i)https?://hooks\.slack\.com/(?:services|workflows|triggers)/([A-Za-z0-9_/\-]+))re",
                 R"re((?i)https?://(?:(?:ptb|canary)\.)?discord(?:app)?\.com/api/webhooks/([0-9]+/[A-Za-z0-9_\-]+))re",
                 // A JSON Web Token: two base64url JSON parts and a signature.
                 R"re((?<![\w-])(eyJ[A-Za-z0-9_-]{6,}\.eyJ[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]*))re",
                 // Provider keys: GitHub, GitLab, OpenAI and Anthropic, Slack, AWS access key ids, Google,
                 // Stripe, SendGrid, Hugging Face, npm.
                 R"re((?<![\w-])(gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|glpat-[A-Za-z0-9_-]{20,}|sk-(?:proj-|ant-)?[A-Za-z0-9_-]{20,}|xox[abposr]-[A-Za-z0-9-]{10,}|xapp-[A-Za-z0-9-]{10,}|(?:AKIA|ASIA)[0-9A-Z]{16}|AIza[0-9A-Za-z_-]{35}|ya29\.[A-Za-z0-9_-]{20,}|[sr]k_(?:live|test)_[A-Za-z0-9]{16,}|SG\.[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{16,}|hf_[A-Za-z0-9]{30,}|npm_[A-Za-z0-9]{36})(?![\w-]))re",
             }) {
            built.push_back(compile_fixed(pattern));
        }
        return built;
    }();
    for (const regex::Regex& pattern : patterns) {
        for (const regex::Match& match : ZARN_TRY(pattern.find_all(finder.text))) {
            const auto& value = match.span(match.size() - 1);
            if (value && value->end > value->begin) {
                finder.spans.push_back({value->begin, value->end});
            }
        }
    }
    return {};
}

// An AWS secret access key (40 characters of base64) on the line of its access key id.
Result<void> find_aws_secrets(Finder& finder) {
    static const regex::Regex key_id = compile_fixed(R"re((?<![A-Za-z0-9])(?:AKIA|ASIA)[0-9A-Z]{16}(?![A-Za-z0-9]))re");
    static const regex::Regex secret = compile_fixed(R"re((?<![A-Za-z0-9/+=])[A-Za-z0-9/+]{40}(?![A-Za-z0-9/+=]))re");
    const std::string_view text = finder.text;
    for (const regex::Match& id : ZARN_TRY(key_id.find_all(text))) {
        const std::size_t line_begin = text.rfind('\n', id.begin()) == std::string_view::npos
                                           ? 0
                                           : text.rfind('\n', id.begin()) + 1;
        const std::size_t end = line_end(text, id.end());
        for (const regex::Match& found : ZARN_TRY(secret.find_all(text.substr(line_begin, end - line_begin)))) {
            finder.spans.push_back({line_begin + found.begin(), line_begin + found.end()});
        }
    }
    return {};
}

// The value a program prints after a secret's label on the same line of output:
// `Serial.print("pass: "); Serial.println(pw);` or `"Password=" + String("...")`: the first literal, or
// name given one, within the label's statement or, when that one does not end the line (`print`, not
// `println`), the next. Calls and members on the way (`Serial.println`) are passed over.
Result<void> find_labelled_values(Finder& finder) {
    static const regex::Regex label =
        compile_fixed(R"re((?<![\p{L}\p{N}_])([\p{L}_][\p{L}\p{N}_\-]*)[ \t]*[:=：＝][ \t]*(?=\\?["']))re");
    static const regex::Regex word = compile_fixed(R"re(^[A-Za-z_]\w*)re");
    constexpr std::size_t k_furthest_value = 240;
    const std::string_view text = finder.text;
    for (const regex::Match& match : ZARN_TRY(label.find_all(text))) {
        const auto& named = match.span(1);
        if (!names_a_bare_secret(named->text) || !finder.literals.inside_prose(named->begin, named->end)) {
            continue;
        }
        const std::size_t found_begin = text.find_last_of(";{}\n", named->begin);
        const std::size_t statement_begin = found_begin == std::string_view::npos ? 0 : found_begin;
        const std::string_view call = text.substr(statement_begin, named->begin - statement_begin);
        const std::size_t statements = mentions_ignoring_case(call, "println") ? 1 : 2;
        // Past the label's closing quote.
        std::size_t at = match.end() + (text[match.end()] == '\\' ? 2 : 1);
        const std::size_t limit = std::min(text.size(), at + k_furthest_value);
        for (std::size_t ended = 0; at < limit && text[at] != '{' && text[at] != '}';) {
            if (text[at] == ';' && ++ended == statements) {
                break;
            }
            if (Spans literals = literal_expression(text, at); !literals.empty()) {
                finder.add(std::move(literals));
                break;
            }
            const auto found = ZARN_TRY(word.search(text.substr(at, limit - at)));
            if (!found) {
                ++at;
                continue;
            }
            const std::size_t after = skip_blanks(text, at + found->end());
            const std::string_view before = text.substr(0, at);
            const std::string_view next = text.substr(after);
            const bool member_or_call = before.ends_with('.') || before.ends_with("->") || before.ends_with("::") ||
                                        next.starts_with('(') || next.starts_with('.') || next.starts_with("->") ||
                                        next.starts_with("::");
            if (!member_or_call && finder.mark_place(finder.place_at(at), k_secret_mark)) {
                break;
            }
            at += found->end();
        }
    }
    return {};
}

// The spans merged where they meet: a secret's mark wins over a user name's, and a span whose text is
// one of the kept values is dropped.
std::string apply(std::string_view text, Spans spans, std::span<const std::string> kept) {
    std::erase_if(spans, [&](const Span& span) {
        return span.end <= span.begin ||
               std::ranges::find(kept, text.substr(span.begin, span.end - span.begin)) != kept.end();
    });
    std::ranges::sort(spans, [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::string result;
    std::size_t at = 0;
    for (std::size_t i = 0; i < spans.size();) {
        Span merged = spans[i];
        for (++i; i < spans.size() && spans[i].begin < merged.end; ++i) {
            merged.end = std::max(merged.end, spans[i].end);
            if (spans[i].mark == k_secret_mark) {
                merged.mark = k_secret_mark;
            }
        }
        result.append(text.substr(at, merged.begin - at));
        result.append(merged.mark);
        at = merged.end;
    }
    result.append(text.substr(at));
    return result;
}

}  // namespace

namespace {

// How deep code inside a JSON string inside a JSON string is read.
constexpr int k_deepest_escaped_code = 3;

// What the rules find in a text, and in the code each of its JSON strings holds, read decoded as the
// compiler would read that code (a request's context holds the sketch so).
Result<Spans> found_spans(std::string_view text, int depth) {
    // The code in a JSON text's strings is read decoded, the strings together as the files of one
    // sketch (a request's context holds each file in a string of its own); the rest of the text is read
    // around them.
    const std::vector<EscapedCode> strings =
        depth < k_deepest_escaped_code ? escaped_code(text) : std::vector<EscapedCode>{};
    std::string around(strings.empty() ? std::string() : std::string(text));
    for (const EscapedCode& string : strings) {
        std::fill(around.begin() + static_cast<std::ptrdiff_t>(string.written.front()),
                  around.begin() + static_cast<std::ptrdiff_t>(string.written.back()), ' ');
    }
    const std::string_view outside = strings.empty() ? text : std::string_view(around);
    Finder finder(outside);
    finder.calls = ZARN_TRY(calls_in(outside));
    ZARN_TRY(find_flows(finder));
    ZARN_TRY(find_named_values(finder));
    find_secret_places(finder);
    ZARN_TRY(find_call_arguments(finder));
    ZARN_TRY(find_labelled_values(finder));
    ZARN_TRY(find_url_credentials(finder));
    ZARN_TRY(find_token_shapes(finder));
    ZARN_TRY(find_aws_secrets(finder));
    if (finder.exhausted()) {
        return fail("the text is too tangled to be searched for secrets in the time its size allows");
    }
    if (!strings.empty()) {
        EscapedCode code;
        for (const EscapedCode& string : strings) {
            code.code.append(string.code).append("\n");
            code.written.insert(code.written.end(), string.written.begin(), string.written.end());
        }
        code.written.push_back(code.written.back());
        for (const Span& span : ZARN_TRY(found_spans(code.code, depth + 1))) {
            finder.spans.push_back({code.written[span.begin], code.written[span.end], span.mark});
        }
    }
    return std::move(finder.spans);
}

}  // namespace

Result<std::string> mask_text(std::string_view text, std::span<const std::string> known,
                              std::span<const std::string> kept) {
    const DecodedText reading = decoded(text);
    Spans spans = known_spans(text, reading, known);
    for (const Span& span : ZARN_TRY(found_spans(reading.text, 0))) {
        spans.push_back(reading.written(span));
    }
    return apply(text, std::move(spans), kept);
}

Result<std::vector<std::string>> secrets_in_program(std::span<const std::string_view> texts) {
    std::string program;
    for (const std::string_view text : texts) {
        program.append(text).append("\n");
    }
    const DecodedText reading = decoded(program);
    std::vector<std::string> found;
    for (const Span& span : ZARN_TRY(found_spans(reading.text, 0))) {
        const Span written = reading.written(span);
        const std::string_view secret = std::string_view(program).substr(written.begin, written.end - written.begin);
        if (span.mark == k_secret_mark && secret.size() >= k_min_known_secret_bytes && !secret.starts_with("<已隐去")) {
            found.emplace_back(secret);
        }
    }
    std::ranges::sort(found);
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

Result<std::string> mask_secrets(std::string_view text, std::span<const std::string> kept) {
    return mask_text(text, {}, kept);
}

std::string mask_known_secrets(std::string_view text, std::span<const std::string> secrets) {
    return apply(text, known_spans(text, decoded(text), secrets), {});
}

}  // namespace zarn::app::privacy
